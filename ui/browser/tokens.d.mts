// Types of tokens.mjs.
export declare const COLOURS: Record<string, [paper: string, dark: string]>;
export declare const ROLES: Record<string, string>;
export declare const COMMON: Record<string, string>;
export type Resolved = [token: string, property: string, expected: string | Record<string, string>];
export declare const RESOLVED: Resolved[];
export interface TokenProbe {
  theme: string | null;
  names: string[];
  colours: string[];
  resolved: Resolved[];
}
export interface TokenReading {
  declared: Record<string, string>;
  colour: Record<string, string>;
  computed: Record<string, string | Record<string, string>>;
}
export declare function probeTokens(probe: TokenProbe): TokenReading;
export declare function hexChannels(hex: string): [number, number, number, number];
export declare function sameColour(computed: string, value: string): boolean;

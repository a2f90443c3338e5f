import type { CSSProperties } from "react";
import { VERSION } from "./contract";

/** What the entry hands to the view it mounts. */
export interface Identity {
  name: string;
  role: number;
  version: string;
}

export const IDENTITY: Identity = { name: "Tavik", role: 2, version: VERSION };

export interface CircleState {
  called: boolean;
  open: boolean;
}

/** Inline style that points --role at the role's colour, e.g. var(--role-2). */
export function roleStyle(role: number): CSSProperties {
  return { "--role": `var(--role-${role})` } as CSSProperties;
}

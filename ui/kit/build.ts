// Builds the kit fixture into ui/kit/dist and returns that folder.
import { build } from "vite";
import { resolve } from "node:path";

export const KIT_DIST = resolve(import.meta.dirname, "dist");

export async function buildKit(): Promise<string> {
  await build({ configFile: resolve(import.meta.dirname, "vite.config.ts") });
  return KIT_DIST;
}

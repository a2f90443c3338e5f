// Builds the kit fixture pages (not shipped): every kit class on one page, and an empty
// page for the font checks, both with the stylesheet and its fonts, for the browser tests.
import { defineConfig } from "vite";
import { resolve } from "node:path";

const here = import.meta.dirname;

export const KIT_PAGES = ["index", "fonts"] as const;

export default defineConfig({
  root: here,
  base: "/",
  logLevel: "warn",
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: true,
    assetsDir: "assets",
    // Same limit as the shipped page: only the 2028-byte monospace subset is inlined.
    assetsInlineLimit: 2100,
    rollupOptions: {
      input: Object.fromEntries(KIT_PAGES.map((p) => [p, resolve(here, `${p}.html`)])),
    },
  },
});

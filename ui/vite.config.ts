/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { DEV_HOST, DEV_PORT, devServer } from "./dev/server.ts";
import { contractValues } from "./plugins/contract.ts";
import { fileURLToPath } from "node:url";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  plugins: [react(), contractValues(), devServer()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Only the smallest monospace subset travels inside the stylesheet.
    assetsInlineLimit: 2100,
    // Two pages: the circle window loads only React and the circle view; what
    // both use (React itself) comes as a shared module.
    rollupOptions: {
      input: { index: page("index.html"), circle: page("circle.html") },
    },
  },
  server: { port: DEV_PORT, strictPort: true, host: DEV_HOST },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "dev/**/*.test.ts", "plugins/**/*.test.ts", "typecheck/**/*.test.ts"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
  },
});

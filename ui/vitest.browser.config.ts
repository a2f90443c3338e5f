import { defineConfig } from "vitest/config";

// Drives Debian's Chromium over the built page; run after `vite build`.
export default defineConfig({
  test: {
    environment: "node",
    include: ["browser/**/*.test.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});

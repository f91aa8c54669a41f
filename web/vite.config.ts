import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The native side serves every file from its own table; one file per chunk keeps lookups exact.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    // The engine does not reuse a preloaded module for its import from the interface
    // scheme: every preload link was a second request for the same file. Served from
    // memory, the imports themselves are fast enough to find without hints.
    modulePreload: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A first import of the language bundles is transformed on the spot: seconds on a busy machine.
    testTimeout: 20_000,
  },
});

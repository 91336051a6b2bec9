import { defineConfig } from "vitest/config";

// One module script, one style sheet, the mark as its own file: the desktop application
// compiles exactly these files into its asset table.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    projects: [
      {
        extends: true,
        test: { name: "unit", include: ["tests/unit/**/*.test.ts"], environment: "node" },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["tests/browser/**/*.test.ts"],
          environment: "node",
          testTimeout: 60_000,
          hookTimeout: 60_000,
          // A loaded two-core machine may take seconds to draw; polls wait for it.
          expect: { poll: { timeout: 10_000, interval: 50 } },
        },
      },
    ],
  },
});

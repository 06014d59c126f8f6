import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page's figures follow the locale ("1,024" in English, "1.024" in German): the tests expect
// an English-speaking person's, whatever the host's. Node's Intl reads these at start, so they are
// set for the worker processes rather than from inside a test.
const testLocale = { LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8", LANGUAGE: "en_US", TZ: "UTC" };

// The one place the version is written; the page reads it as appVersion.
const version = readFileSync(fileURLToPath(new URL("../VERSION", import.meta.url)), "utf8").trim();

const fonts = (pkg: string) => fileURLToPath(new URL(`./node_modules/${pkg}/files`, import.meta.url));

export default defineConfig({
  plugins: [react()],
  define: { __QUORVANE_VERSION__: JSON.stringify(version) },
  resolve: {
    alias: {
      "@manrope": fonts("@fontsource-variable/manrope"),
      "@dm-mono": fonts("@fontsource/dm-mono"),
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy admits fonts and images only from its own origin: never inline
    // a file as a data address.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    env: testLocale,
    // Whole-page renders in jsdom take seconds on a busy two-core machine; one limit for all.
    testTimeout: 30000,
  },
});

// ESLint for the page's sources: TypeScript's recommended rules, a few type-aware rules that catch
// promises nobody waits for, and the two rules of hooks. The plugin's React Compiler rules are left
// out: they judge code written for the compiler, which the page is not built with. Style is not
// checked here.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      "react-hooks/rules-of-hooks": "error",
      // A missing dependency is a stale value on screen.
      "react-hooks/exhaustive-deps": "error",
    },
  },
);

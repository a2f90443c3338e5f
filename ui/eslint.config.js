// Lint of the UI's sources and tests: ESLint's recommended rules and React's hooks rules.
// TypeScript is read by Babel's parser (types stripped, not checked: `tsc` checks them).
import js from "@eslint/js";
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

export default [
  { ignores: ["dist/", "node_modules/", "test-results/"] },
  js.configs.recommended,
  // The views; the browser tests drive Chromium from Node and hold no components.
  { ...reactHooks.configs.flat.recommended, files: ["src/**/*.{ts,tsx}"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [["@babel/preset-typescript", { isTSX: true, allExtensions: true }], ["@babel/preset-react", { runtime: "automatic" }]],
        },
      },
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // Types and the compiler's unused checks cover these for TypeScript.
      "no-undef": "off",
      "no-unused-vars": "off",
      "no-redeclare": "off",
    },
  },
];

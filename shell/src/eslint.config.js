// Lint of the page's scripts: classic scripts in a browser engine, their
// markers filled by page_world.cpp. Run with the UI's ESLint from the
// repository's root (scripts/test, "UI lint").
import js from "../../ui/node_modules/@eslint/js/src/index.js";
import globals from "../../ui/node_modules/globals/index.js";

export default [
  {
    files: ["shell/src/*.js"],
    ignores: ["shell/src/eslint.config.js"],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: {
        ...globals.browser,
        __OV_ORIGIN__: "readonly",
        __OV_LABEL__: "readonly",
        __OV_MAX_CALL__: "readonly",
        __OV_MAX_EVENT__: "readonly",
        __OV_UTF8_LENGTH__: "readonly",
      },
    },
  },
];

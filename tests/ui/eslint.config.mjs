// eslint's rules for the page (ui/), run by `./dev lint`. Self-contained, so
// it needs no plug-in beside eslint itself.

const browser = Object.fromEntries(
  ["window", "document", "navigator", "console", "setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "performance", "CSS", "NodeFilter", "Audio", "HTMLMediaElement"].map(
    (name) => [name, "readonly"],
  ),
);

export default [
  {
    files: ["**/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: browser },
    rules: {
      "no-undef": "error",
      "no-unused-vars": ["error", { caughtErrors: "none" }],
      "no-var": "error",
      "prefer-const": "error",
      eqeqeq: "error",
      "no-implicit-globals": "error",
      "no-shadow": "error",
      "no-unreachable": "error",
      "no-dupe-keys": "error",
      "no-fallthrough": "error",
    },
  },
];

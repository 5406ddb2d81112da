// The page's lint rules. Features are layered: each folder of src may use
// the public entry (index.ts) of the folders before it in LAYERS, never a
// file inside another folder and never a folder after it.
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const LAYERS = [
  "bridge",
  "shared",
  "response",
  "graphql",
  "tabs",
  "library",
  "environments",
  "editor",
  "interchange",
  "frame",
];

const layerRules = LAYERS.map((layer, at) => ({
  files: [`src/${layer}/**/*.{ts,tsx}`],
  rules: {
    "no-restricted-imports": [
      "error",
      {
        patterns: [
          { group: ["../*/*", "../../*"], message: "Import another feature through its index." },
          ...LAYERS.slice(at + 1).map((later) => ({
            group: [`../${later}`],
            message: `${layer} comes before ${later}: dependencies run one way.`,
          })),
        ],
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "max-lines-per-function": ["error", { max: 150, skipBlankLines: true, skipComments: true }],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  ...layerRules,
  {
    // Tests gather many cases in one describe block.
    files: ["**/*.test.{ts,tsx}"],
    rules: { "max-lines-per-function": "off" },
  },
  {
    // Node scripts whose callbacks also run in the page.
    files: ["e2e/**/*.mjs", "*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);

import { defineConfig } from "vitest/config";

// One stylesheet, the entry script and the chunks it loads on first use
// (the code editor, GraphQL, the HTML parser, the merge view); nothing is
// fetched from elsewhere.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    // One module served from memory by the program itself: size warnings meant for the web do not apply.
    chunkSizeWarningLimit: 2048,
  },
  // The JSONPath filter's worker is a module of its own beside the page's.
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // One graphql for the page and the language service, as in the built page.
    alias: { "graphql-language-service": "graphql-language-service/esm/index.js" },
    server: { deps: { inline: ["graphql-language-service"] } },
  },
});

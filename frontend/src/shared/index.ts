// Pieces every feature of the page uses: the code editor, the JSON printer,
// dialogs, the error boundary, the platform's keys and the theme.
export * from "./CodeEditor";
export { Dialog, useModal } from "./Dialog";
export { ErrorBoundary } from "./ErrorBoundary";
export { normalisedPath } from "./paths";
export * from "./platform";
export * from "./prettyJSON";
export { useDarkTheme } from "./theme";

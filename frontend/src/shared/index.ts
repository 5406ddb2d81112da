// Pieces every feature of the page uses: confirmations, the code editor, the JSON printer,
// dialogs, errors beside their controls, the error boundary, the platform's keys and the theme.
export { Announcer, announce } from "./Announcer";
export * from "./CodeEditor";
export { Dialog, anyDialogOpen, useModal } from "./Dialog";
export { ErrorBoundary } from "./ErrorBoundary";
export { normalisedPath } from "./paths";
export { Problem, useRevealed } from "./Problem";
export { useScrollEdges } from "./scrollEdges";
export * from "./platform";
export * from "./prettyJSON";
export { useDarkTheme } from "./theme";

// The window: spaces, tabs and the appearance control.
export { App } from "./App";
export { applyTheme, storedChoice } from "./Appearance";

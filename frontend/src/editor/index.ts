// One tab's request workspace.
export { unsaved } from "./actions";
export type { Panels } from "./context";
export { type Layout } from "./Divider";
export { Workspace } from "./Workspace";

// One tab's request workspace.
export { reloadEnvironments, unsaved } from "./actions";
export type { Panels } from "./context";
export { type Layout } from "./Divider";
export { Workspace } from "./Workspace";
export { authenticationToSend, withoutSecrets } from "./request";

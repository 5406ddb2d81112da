// The response viewer and what the editor asks of it.
export type { Pin } from "./CompareView";
export { FilterView } from "./FilterView";
export { Viewer } from "./Viewer";
export { type View, offeredViews, viewAfterSend } from "./views";

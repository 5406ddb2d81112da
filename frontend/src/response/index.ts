// The response viewer and what the editor asks of it.
import { lazy } from "react";
export type { Pin } from "./CompareView";
export { FilterView } from "./FilterView";
export { Viewer } from "./Viewer";
export { type View, offeredViews, viewAfterSend } from "./views";
// Two texts side by side in the merge view, loaded on first use.
export const Differences = lazy(() => import("./CompareView").then((module) => ({ default: module.Differences })));

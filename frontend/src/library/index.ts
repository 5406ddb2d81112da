// The library column: saved requests as a tree of collections, and history.
export { Sidebar } from "./Sidebar";
export { openCollectionDialog, showSaved, useCollectionDialogOpen } from "./state";

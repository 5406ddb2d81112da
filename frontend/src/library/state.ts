// The library column as each tab shows it.
import { tabSlice } from "../tabs";

export interface LibraryShown {
  view: "Saved" | "History";
  filter: string;
  favourites: boolean;
  // The collection dialog: a new collection has the empty path.
  collectionDialog: { path: string; icon: string } | null;
}

export const libraryShown = tabSlice<LibraryShown>("library", {
  view: "Saved",
  filter: "",
  favourites: false,
  collectionDialog: null,
});

// After a save or an import: the saved list, unfiltered, shows what came.
export const showSaved = (id: number): void => libraryShown.change(id, { view: "Saved", filter: "" });

export const openCollectionDialog = (id: number): void =>
  libraryShown.change(id, { collectionDialog: { path: "", icon: "" } });

// The collection dialog belongs to the library column, which shows while it is open.
export const useCollectionDialogOpen = (id: number): boolean =>
  libraryShown.use(id, (shown) => shown.collectionDialog !== null);

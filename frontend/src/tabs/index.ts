// The window's spaces and tabs: one store, read through hooks; the slices
// that features keep in it for each tab; the commands they offer.
export * from "./store";
export * from "./slices";
export * from "./commands";

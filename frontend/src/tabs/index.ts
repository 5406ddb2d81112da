// The window's spaces and tabs: one store, read through hooks.
export * from "./store";

// The service over the shell's bridge, its records, and local storage.
export * from "./bridge";
export * from "./models";
export * from "./persistence";

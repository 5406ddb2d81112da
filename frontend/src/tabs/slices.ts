// State that one feature keeps for each tab beside what every feature
// shares (the draft, the result, the environment): the feature that defines
// a slice is the only one that reads or changes it, and others ask it
// through what it exports, or through a command (commands.ts).
import { type TabState, changeTab, followTabChanges, tabOf, useTab } from "./store";

export interface TabSlice<T extends object> {
  use<R>(id: number, select: (slice: T) => R): R;
  get(id: number): T;
  change(id: number, patch: Partial<T> | ((slice: T) => Partial<T>)): void;
}

// `follow`, when given, runs on every change of a tab: what the slice holds
// given the tab as it was and as it is now (a loaded schema goes when the
// endpoint changes, say).
export function tabSlice<T extends object>(
  key: string,
  initial: T,
  follow?: (slice: T, before: TabState, after: TabState) => T,
): TabSlice<T> {
  const read = (tab: TabState): T => (tab.slices[key] as T | undefined) ?? initial;
  if (follow) {
    followTabChanges((before, after) => {
      const slice = read(after);
      const followed = follow(slice, before, after);
      return followed === slice ? null : [key, followed];
    });
  }
  return {
    use: (id, select) => useTab(id, (tab) => select(read(tab))),
    get: (id) => {
      const tab = tabOf(id);
      return tab === undefined ? initial : read(tab);
    },
    change: (id, patch) =>
      changeTab(id, (tab) => {
        const slice = read(tab);
        const changes = typeof patch === "function" ? patch(slice) : patch;
        const same = (Object.keys(changes) as (keyof T)[]).every((name) => Object.is(changes[name], slice[name]));
        return same ? {} : { slices: { ...tab.slices, [key]: { ...slice, ...changes } } };
      }),
  };
}

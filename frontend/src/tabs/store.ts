// The window's spaces and tabs in one store. Components read the slice they
// show through selectors, so typing in one tab renders only what reads that
// tab; hidden tabs keep their state here and render nothing new.
import { useRef } from "react";
import { create } from "zustand";
import {
  type Authentication,
  type Environment,
  type HistoryEntry,
  type Request,
  type Result,
  type Service,
  type TabRecord,
  blankRequest,
  defaultAuthentication,
  errorText,
  keys,
  newTab,
  readHistory,
  readJSON,
  readRecovery,
  readText,
  tabTitle,
} from "../bridge";
import type { Pin, View } from "../response";
import { temporaryWindow } from "../shared";

export const SECTIONS = ["Body", "Params", "Headers", "Auth", "Checks", "Options", "Preview"] as const;
export type Section = (typeof SECTIONS)[number];

export type DialogKey =
  | "Save"
  | "Move"
  | "Duplicate"
  | "Discard"
  | "Delete"
  | "Clear tabs"
  | "Confirm send"
  | "Confirm schema"
  | "Store"
  | "Forget";

export interface TabState {
  id: number;
  space: string;
  privateTab: boolean;
  draft: Request;
  // What was last loaded or saved.
  original: Request;
  environment: string;
  environments: Environment[];
  authentication: Authentication;
  authNotice: string;
  section: Section;
  secrets: boolean;
  // A body on a GET turns it into a POST until the method is chosen.
  methodTouched: boolean;
  sending: boolean;
  result: Result | null;
  view: View;
  pin: Pin | null;
  source: string;
  error: string;
  dialog: DialogKey | null;
  dialogText: string;
  // Sends go through the space's cookie session.
  sessionCookies: boolean;
  // Each feature's own state for the tab, by the feature's key (slices.ts).
  slices: Record<string, unknown>;
}

export interface SpaceState {
  // Tab IDs in strip order.
  tabs: number[];
  active: number;
  recovery: boolean;
  library: Request[];
  history: HistoryEntry[];
  // History is kept in storage only where it was found there.
  remember: boolean;
  // The last request deleted, for undo.
  deleted: Request | null;
  // The space is kept in a folder, whose files others change too.
  kept?: boolean;
}

interface Store {
  spaces: Record<string, SpaceState>;
  tabs: Record<number, TabState>;
}

export const useStore = create<Store>(() => ({ spaces: {}, tabs: {} }));

const startsTouched = (request: Request) =>
  request.Name !== "" || request.Method !== "GET" || request.Body !== "" || request.Payload !== null;

// IDs are unique in the window, across spaces.
let lastID = 0;

function tabFrom(space: string, record: TabRecord): TabState {
  return {
    id: ++lastID,
    space,
    privateTab: record.privateTab === true,
    draft: record.initial,
    original: record.original,
    environment: record.environment,
    environments: [],
    // A request with a sign-in of its own opens signed in.
    authentication: record.initial.OAuth ? { ...defaultAuthentication(), Mode: "oauth2" } : defaultAuthentication(),
    authNotice: "",
    section: "Body",
    secrets: false,
    methodTouched: startsTouched(record.initial),
    sending: false,
    result: null,
    view: "Pretty",
    pin: null,
    source: "",
    error: "",
    dialog: null,
    dialogText: "",
    sessionCookies: false,
    slices: {},
  };
}

const changeSpace = (space: string, change: (state: SpaceState) => Partial<SpaceState>) =>
  useStore.setState((store) => {
    const state = store.spaces[space];
    return state === undefined ? store : { spaces: { ...store.spaces, [space]: { ...state, ...change(state) } } };
  });

// A space's tabs as recovery left them and its remembered history, once per
// window. Temporary windows start from nothing and keep nothing.
export function startSpace(space: string): void {
  if (useStore.getState().spaces[space] !== undefined) return;
  const start = temporaryWindow ? readRecovery("off") : readRecovery(readText(keys.tabs(space)));
  const stored = temporaryWindow
    ? null
    : readHistory(readText(keys.history(space)), readJSON(keys.retention(space), 30));
  const made = start.tabs.map((record) => tabFrom(space, record));
  const active = made[start.tabs.findIndex((record) => record.id === start.active)] ?? made[made.length - 1];
  useStore.setState((store) => ({
    tabs: { ...store.tabs, ...Object.fromEntries(made.map((tab) => [tab.id, tab])) },
    spaces: {
      ...store.spaces,
      [space]: {
        tabs: made.map((tab) => tab.id),
        active: active.id,
        recovery: start.recovery,
        library: [],
        history: stored ?? [],
        remember: stored !== null,
        deleted: null,
      },
    },
  }));
}

export function openTab(space: string, request: Request, privateTab: boolean, authentication?: Authentication): void {
  const opened = tabFrom(space, newTab(0, request, privateTab));
  const tab = authentication ? { ...opened, authentication } : opened;
  useStore.setState((store) => {
    const state = store.spaces[space];
    if (state === undefined) return store;
    return {
      tabs: { ...store.tabs, [tab.id]: tab },
      spaces: { ...store.spaces, [space]: { ...state, tabs: [...state.tabs, tab.id], active: tab.id } },
    };
  });
}

function replaceTabs(space: string, keep: (id: number) => boolean): void {
  useStore.setState((store) => {
    const state = store.spaces[space];
    if (state === undefined) return store;
    let rest = state.tabs.filter(keep);
    const tabs = Object.fromEntries(
      Object.entries(store.tabs).filter(([, tab]) => tab.space !== space || rest.includes(tab.id)),
    );
    if (rest.length === 0) {
      const fresh = tabFrom(space, newTab(0, blankRequest()));
      tabs[fresh.id] = fresh;
      rest = [fresh.id];
    }
    return { tabs, spaces: { ...store.spaces, [space]: { ...state, tabs: rest, active: rest[rest.length - 1] } } };
  });
}

export const closeTab = (tab: TabState): void => replaceTabs(tab.space, (id) => id !== tab.id);

// A message when tabs are still sending.
export function clearTabs(space: string): string | null {
  const busy = Object.values(useStore.getState().tabs).some((tab) => tab.space === space && tab.sending);
  if (busy) return "Finish or cancel active requests first.";
  replaceTabs(space, () => false);
  return null;
}

export const activateTab = (space: string, id: number): void => changeSpace(space, () => ({ active: id }));

// Takes the dragged tab out and puts it at the index the target had.
export function moveTab(space: string, dragged: number, target: number): void {
  changeSpace(space, ({ tabs }) => {
    const from = tabs.indexOf(dragged);
    const to = tabs.indexOf(target);
    if (from < 0 || to < 0 || from === to) return {};
    const moved = [...tabs];
    moved.splice(from, 1);
    moved.splice(to, 0, dragged);
    return { tabs: moved };
  });
}

export type TabChange = Partial<TabState> | ((tab: TabState) => Partial<TabState>);

// Rules that keep a feature's slice true to the rest of the tab: given the
// tab before and after a change, a slice's new value, or null (slices.ts).
type Follower = (before: TabState, after: TabState) => [string, unknown] | null;
const followers: Follower[] = [];
export const followTabChanges = (follower: Follower): void => {
  followers.push(follower);
};

export function changeTab(id: number, change: TabChange): void {
  useStore.setState((store) => {
    const tab = store.tabs[id];
    if (tab === undefined) return store;
    const patch = typeof change === "function" ? change(tab) : change;
    const same = (Object.keys(patch) as (keyof TabState)[]).every((key) => Object.is(patch[key], tab[key]));
    if (same) return store;
    const next = { ...tab, ...patch };
    for (const follow of followers) {
      const kept = follow(tab, next);
      if (kept !== null) next.slices = { ...next.slices, [kept[0]]: kept[1] };
    }
    return { tabs: { ...store.tabs, [id]: next } };
  });
}

export const setLibrary = (space: string, library: Request[]): void => changeSpace(space, () => ({ library }));
export const setRecovery = (space: string, recovery: boolean): void => changeSpace(space, () => ({ recovery }));
export const setDeleted = (space: string, deleted: Request | null): void => changeSpace(space, () => ({ deleted }));
export const setRemember = (space: string, remember: boolean): void => changeSpace(space, () => ({ remember }));
export const setKept = (space: string, kept: boolean): void => changeSpace(space, () => ({ kept }));
export const changeHistory = (space: string, change: (history: HistoryEntry[]) => HistoryEntry[]): void =>
  changeSpace(space, ({ history }) => ({ history: change(history) }));

export const tabOf = (id: number): TabState | undefined => useStore.getState().tabs[id];

// Temporary credentials go when the URL, the environment or a variable
// changes; a sign-in stays chosen, without a typed client secret.
export const freshAuthentication = (tab: TabState): Pick<TabState, "authentication" | "authNotice"> => ({
  authentication:
    tab.authentication.Mode === "oauth2" ? { ...defaultAuthentication(), Mode: "oauth2" } : defaultAuthentication(),
  authNotice: "",
});

// The tab's space reads its library again; a failure becomes the tab's error.
export function reloadLibrary(id: number, service: Service): Promise<void> {
  const space = tabOf(id)?.space ?? "";
  return service.Library().then(
    (library) => setLibrary(space, library),
    (failure) => changeTab(id, { error: errorText(failure) }),
  );
}
export const spaceOf = (space: string): SpaceState | undefined => useStore.getState().spaces[space];

// What recovery keeps of a space's tabs, in strip order.
export function recoveryRecords(space: string): { tabs: TabRecord[]; active: number; recovery: boolean } | null {
  const { spaces, tabs } = useStore.getState();
  const state = spaces[space];
  if (state === undefined) return null;
  const records = state.tabs.map((id): TabRecord => {
    const tab = tabs[id];
    return {
      id,
      initial: tab.draft,
      original: tab.original,
      environment: tab.environment,
      title: tabTitle(tab.draft),
      dirty: false,
      ...(tab.privateTab ? { privateTab: true } : {}),
    };
  });
  return { tabs: records, active: state.active, recovery: state.recovery };
}

// A tab's slice; a closed tab keeps answering with its last state until its
// components are gone.
export function useTab<T>(id: number, select: (tab: TabState) => T): T {
  const last = useRef<TabState | null>(null);
  return useStore((store) => {
    const tab = store.tabs[id] ?? last.current!;
    last.current = tab;
    return select(tab);
  });
}

export function useSpace<T>(space: string, select: (state: SpaceState) => T): T {
  return useStore((store) => select(store.spaces[space]));
}

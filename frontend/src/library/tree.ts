// The library's tree: which items are shown, how one level is built from
// request names, collection entries and the order list, and the rows of the
// whole tree with its open folders, for a list that renders only what is in
// view.
import type { HistoryEntry, Request } from "../bridge";

export type LibraryView = "Saved" | "History";

// A folder that exists in the page only, with its icon ("" for the default).
export interface CollectionEntry {
  path: string;
  icon: string;
}

export interface Filters {
  view: LibraryView;
  favourites: boolean;
  filter: string;
}

// While filtering, with favourites or in History, empty folders and
// reordering are gone.
export const narrowed = ({ view, favourites, filter }: Filters): boolean =>
  view === "History" || favourites || filter !== "";

export function itemsShown(saved: Request[], history: HistoryEntry[], filters: Filters): Request[] {
  let items: Request[] = filters.view === "History" ? history : saved;
  if (filters.view === "Saved" && filters.favourites) items = items.filter((request) => request.Favorite);
  const wanted = filters.filter.toLowerCase();
  if (wanted === "") return items;
  return items.filter((request) =>
    [request.Name, request.URL, request.Method, request.Notes].join(" ").toLowerCase().includes(wanted),
  );
}

// An item of a level: the request and its name within the level.
export interface Item {
  request: Request;
  name: string;
}

export interface Folder {
  name: string;
  path: string;
  icon: string;
  items: Item[];
}

export interface Level {
  folders: Folder[];
  leaves: Item[];
}

export const folderKey = (path: string): string => `f:${path}`;

// Present keys first by their position, absent ones after, each group stable.
function byOrder<T>(list: T[], key: (item: T) => string, order: Map<string, number>): T[] {
  return list
    .map((item, at) => ({ item, at, position: order.get(key(item)) ?? Number.MAX_SAFE_INTEGER }))
    .sort((a, b) => a.position - b.position || a.at - b.at)
    .map(({ item }) => item);
}

export interface Context {
  history: boolean;
  // Collection entries merged in as folders, or null when they are not.
  merged: CollectionEntry[] | null;
  icons: Map<string, string>;
  order: Map<string, number>;
}

export function buildLevel(items: Item[], prefix: string, context: Context): Level {
  if (context.history) return { folders: [], leaves: items };
  const folders = new Map<string, Folder>();
  const folder = (name: string) => {
    let found = folders.get(name);
    if (found === undefined) {
      const path = prefix + name;
      found = { name, path, icon: context.icons.get(path) ?? "", items: [] };
      folders.set(name, found);
    }
    return found;
  };
  const leaves: Item[] = [];
  for (const item of items) {
    const slash = item.name.indexOf("/", 1);
    if (slash < 0) {
      leaves.push(item);
    } else {
      const first = item.name.indexOf("/");
      folder(item.name.slice(0, first)).items.push({ request: item.request, name: item.name.slice(first + 1) });
    }
  }
  for (const entry of context.merged ?? []) {
    if (!entry.path.startsWith(prefix)) continue;
    const name = entry.path.slice(prefix.length).split("/")[0];
    if (name !== "") folder(name);
  }
  return {
    folders: byOrder([...folders.values()], (found) => folderKey(found.path), context.order),
    leaves: byOrder(leaves, (item) => item.request.ID, context.order),
  };
}

export type Row =
  | { kind: "folder"; depth: number; folder: Folder; open: boolean; siblings: string[]; at: number }
  | { kind: "leaf"; depth: number; item: Item; siblings: string[]; at: number };

// Every row of the tree in display order, folders before the leaves of
// their level; `siblings` are the keys the arrange buttons reorder.
export function treeRows(items: Request[], context: Context, closed: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (level: Level, depth: number) => {
    const folderKeys = level.folders.map((found) => folderKey(found.path));
    level.folders.forEach((found, at) => {
      const open = !closed.has(found.path);
      rows.push({ kind: "folder", depth, folder: found, open, siblings: folderKeys, at });
      if (open) walk(buildLevel(found.items, `${found.path}/`, context), depth + 1);
    });
    const leafKeys = level.leaves.map((item) => item.request.ID);
    level.leaves.forEach((item, at) => rows.push({ kind: "leaf", depth, item, siblings: leafKeys, at }));
  };
  const top = buildLevel(
    items.map((request) => ({ request, name: request.Name })),
    "",
    context,
  );
  walk(top, 0);
  return rows;
}

// The level's keys with the pressed one swapped with its neighbour, then
// every other entry of the old list.
export function reordered(order: string[], siblings: string[], at: number, step: -1 | 1): string[] {
  const to = at + step;
  if (to < 0 || to >= siblings.length) return order;
  const keys = [...siblings];
  [keys[at], keys[to]] = [keys[to], keys[at]];
  const moved = new Set(keys);
  return [...keys, ...order.filter((key) => !moved.has(key))];
}

export const lastSegment = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

// Where a dragged request or folder lands in folder `target` ("" the root).
export const droppedPath = (target: string, path: string): string =>
  (target === "" ? "" : `${target}/`) + lastSegment(path);

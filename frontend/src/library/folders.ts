// The folder operation behind the collection dialog, folder drops, removal
// and duplication: the store moves or copies the saved requests, the page
// its collection entries and order list.
import type { Request, Service } from "../bridge";
import { type CollectionEntry, folderKey } from "./tree";

export interface FolderChange {
  from: string;
  to: string;
  icon: string;
  duplicate: boolean;
}

export interface FolderLists {
  saved: Request[];
  entries: CollectionEntry[];
  order: string[];
}

const under = (path: string, folder: string) => path.startsWith(`${folder}/`);
const inside = (path: string, folder: string) => path === folder || under(path, folder);

// A folder holds requests when one is named by its path or lies under it.
export const holdsRequests = (saved: Request[], folder: string): boolean =>
  saved.some((request) => inside(request.Name, folder));

export const isEmptyFolder = (lists: FolderLists, folder: string): boolean =>
  !holdsRequests(lists.saved, folder) && !lists.entries.some((entry) => under(entry.path, folder));

// The page's lists after the change; throws the message a refused change shows.
export function plannedLists({ from, to, icon, duplicate }: FolderChange, lists: FolderLists) {
  const { saved, entries, order } = lists;
  if (to !== "" && to !== from) {
    if (from !== "" && under(to, from)) throw new Error("Choose a different parent folder");
    if (holdsRequests(saved, to) || entries.some((entry) => inside(entry.path, to))) {
      throw new Error("Choose an unused collection path");
    }
  }
  if (to === "" && (holdsRequests(saved, from) || entries.some((entry) => under(entry.path, from)))) {
    throw new Error("Only empty folders can be removed");
  }
  const kept = duplicate || from === "" ? entries : entries.filter((entry) => !inside(entry.path, from));
  const added: CollectionEntry[] =
    to === ""
      ? []
      : [
          { path: to, icon },
          ...(from === ""
            ? []
            : entries
                .filter((entry) => under(entry.path, from))
                .map((entry) => ({ ...entry, path: to + entry.path.slice(from.length) }))),
        ];
  let nextOrder = order;
  if (from !== "" && !duplicate && to !== from) {
    const old = folderKey(from);
    nextOrder = order.flatMap((key) =>
      key === old || key.startsWith(`${old}/`) ? (to === "" ? [] : [folderKey(to) + key.slice(old.length)]) : [key],
    );
  }
  return {
    entries: [...kept, ...added],
    order: nextOrder,
    moves: to !== "" && to !== from && holdsRequests(saved, from),
  };
}

// Runs the change: the store first, then the page's lists.
export async function changeFolder(
  change: FolderChange,
  lists: FolderLists,
  service: Service,
  apply: (entries: CollectionEntry[], order: string[]) => void,
): Promise<void> {
  const plan = plannedLists(change, lists);
  if (plan.moves) {
    if (change.duplicate) await service.DuplicateFolder(change.from);
    else await service.MoveFolder(change.from, change.to);
  }
  apply(plan.entries, plan.order);
}

// Where a space keeps how its tree is arranged: the folders the page holds
// and the order of entries. A space kept in a folder keeps them in its
// files, for everyone who shares the folder; any other in local storage.
import { useEffect, useMemo, useRef, useState } from "react";
import { type Request, type Service, keys, usePersistedValue } from "../bridge";
import type { CollectionEntry } from "./tree";

interface Arranged {
  entries: CollectionEntry[];
  order: string[];
}

export interface TreeArrangement extends Arranged {
  setEntries: (entries: CollectionEntry[]) => void;
  setOrder: (order: string[]) => void;
  failed: boolean;
}

const validEntries = (stored: unknown): CollectionEntry[] =>
  Array.isArray(stored)
    ? stored.filter((entry) => typeof entry?.path === "string" && typeof entry?.icon === "string")
    : [];
const validOrder = (stored: unknown): string[] =>
  Array.isArray(stored) ? stored.filter((key) => typeof key === "string") : [];

// `saved` is the library as last read: the folder's arrangement is read
// again with it, since a pull that changes one may change the other.
export function useArrangement(space: string, service: Service, kept: boolean, saved: Request[]): TreeArrangement {
  const [stored, setStored, storedFailed] = usePersistedValue<CollectionEntry[]>(keys.collections(space), []);
  const [storedOrder, setStoredOrder] = usePersistedValue<string[]>(keys.order(space), []);
  const [inFolder, setInFolder] = useState<Arranged>({ entries: [], order: [] });
  const [folderFailed, setFolderFailed] = useState(false);
  const storedEntries = useMemo(() => validEntries(stored), [stored]);
  const storedKeys = useMemo(() => validOrder(storedOrder), [storedOrder]);
  // Counts this window's changes, so that a read begun before one is not
  // taken over it; `unsent` marks the change the next effect writes.
  const changes = useRef(0);
  const unsent = useRef(false);

  useEffect(() => {
    if (!kept) return;
    let live = true;
    const begun = changes.current;
    service.FolderArrangement().then(
      (arrangement) => {
        if (!live || changes.current !== begun) return;
        setInFolder({
          entries: arrangement.Folders.map((folder) => ({ path: folder.Path, icon: folder.Icon })),
          order: arrangement.Order,
        });
      },
      () => live && setFolderFailed(true),
    );
    return () => {
      live = false;
    };
  }, [kept, service, saved]);

  useEffect(() => {
    if (!kept || !unsent.current) return;
    unsent.current = false;
    service
      .SetFolderArrangement({
        Folders: inFolder.entries.map((entry) => ({ Path: entry.path, Icon: entry.icon })),
        Order: inFolder.order,
      })
      .then(
        () => setFolderFailed(false),
        () => setFolderFailed(true),
      );
  }, [kept, service, inFolder]);

  const change = (next: Partial<Arranged>) => {
    changes.current += 1;
    unsent.current = true;
    setInFolder((was) => ({ ...was, ...next }));
  };
  if (kept) {
    return {
      ...inFolder,
      setEntries: (entries) => change({ entries }),
      setOrder: (order) => change({ order }),
      failed: folderFailed,
    };
  }
  return {
    entries: storedEntries,
    order: storedKeys,
    setEntries: setStored,
    setOrder: setStoredOrder,
    failed: storedFailed,
  };
}

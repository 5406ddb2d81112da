// What the library's rows do: open, delete, reorder, drag and drop, and the
// folder operation. Failures become the current tab's error.
import { useMemo, useRef } from "react";
import { type Request, type Service, errorText } from "../bridge";
import { changeTab, openTab, reloadLibrary, spaceOf, tabOf } from "../tabs";
import { type FolderChange, changeFolder } from "./folders";
import type { TreeActions } from "./LibraryTree";
import { type CollectionEntry, droppedPath, reordered } from "./tree";

export interface LibraryState {
  space: string;
  service: Service;
  current: number;
  entries: CollectionEntry[];
  setEntries: (entries: CollectionEntry[]) => void;
  order: string[];
  setOrder: (order: string[]) => void;
  arrange: boolean;
  drag: boolean;
  edit: boolean;
  editing: boolean;
  highlighted: string;
  toggle: (path: string) => void;
  editFolder: (path: string, icon: string) => void;
}

export function useTreeActions(state: LibraryState) {
  const latest = useRef(state);
  latest.current = state;

  const runFolder = useMemo(
    () =>
      async (change: FolderChange): Promise<void> => {
        const { space, service, current, entries, order, setEntries, setOrder } = latest.current;
        const saved = spaceOf(space)?.library ?? [];
        await changeFolder(change, { saved, entries, order }, service, (nextEntries, nextOrder) => {
          setEntries(nextEntries);
          setOrder(nextOrder);
        });
        await reloadLibrary(current, service);
      },
    [],
  );

  const actions = ((): TreeActions => {
    const { arrange, drag, edit, editing, highlighted, toggle, editFolder } = state;
    const fail = (failure: unknown) => changeTab(latest.current.current, { error: errorText(failure) });
    const moveRequest = async (request: Request, target: string) => {
      const { service, current } = latest.current;
      const name = droppedPath(target, request.Name);
      if (name === request.Name) return;
      await service.MoveRequest(request.ID, name);
      await reloadLibrary(current, service);
    };
    return {
      arrange,
      drag,
      edit,
      editing,
      highlighted,
      toggle,
      editFolder,
      open: (request) => {
        const { space, current } = latest.current;
        openTab(space, request, tabOf(current)?.privateTab === true);
      },
      remove: (request) => changeTab(latest.current.current, { dialog: "Delete", dialogText: request.Name }),
      move: (siblings, at, step) => latest.current.setOrder(reordered(latest.current.order, siblings, at, step)),
      duplicateFolder: (path, icon) =>
        void runFolder({ from: path, to: `${path} copy`, icon, duplicate: true }).catch(fail),
      drop: (target, data) => {
        const { space, entries } = latest.current;
        if (data.startsWith("request:")) {
          const request = spaceOf(space)?.library.find((saved) => saved.ID === data.slice(8));
          if (request) moveRequest(request, target).catch(fail);
        } else if (data.startsWith("folder:")) {
          const path = data.slice(7);
          const to = droppedPath(target, path);
          if (to === path) return;
          const icon = entries.find((entry) => entry.path === path)?.icon ?? "";
          runFolder({ from: path, to, icon, duplicate: false }).catch(fail);
        }
      },
    };
  })();

  return { actions, runFolder };
}

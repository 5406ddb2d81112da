// The keys of the tab in view, and reading the library and environments
// again when the window comes back into focus.
import { type RefObject, useEffect, useRef } from "react";
import { type Service, blankRequest } from "../bridge";
import { anyDialogOpen, isMac } from "../shared";
import { type TabState, openTab, tabOf } from "../tabs";
import { close, closeDialog, duplicate, reloadEnvironments, reloadLibrary, save, showFilter } from "./actions";
import { openPalette } from "./state";

interface Inputs {
  id: number;
  // Only the active tab of the visible space listens, and not under a window dialog.
  listening: boolean;
  flow: { send: () => void; cancel: () => void };
  urlField: RefObject<HTMLInputElement>;
  environmentSelect: RefObject<HTMLSelectElement>;
  service: Service;
  defaults: string;
}

interface Shortcut {
  // Whether Shift is part of it; either, when absent.
  shift?: boolean;
  whileSending?: boolean;
  run: (inputs: Inputs, tab: TabState, shift: boolean) => void;
}

const newTab: Shortcut = { run: (_, tab, shift) => openTab(tab.space, blankRequest(), shift || tab.privateTab) };

const SHORTCUTS: Record<string, Shortcut> = {
  enter: { whileSending: true, run: ({ flow }) => flow.send() },
  k: { shift: false, run: ({ id }) => openPalette(id) },
  s: { shift: false, run: ({ id }) => save(id) },
  d: { shift: true, run: ({ id }) => duplicate(id) },
  f: { shift: true, whileSending: true, run: ({ id }) => showFilter(id) },
  e: { shift: true, whileSending: true, run: ({ environmentSelect }) => environmentSelect.current?.focus() },
  l: { shift: false, whileSending: true, run: ({ urlField }) => urlField.current?.select() },
  w: { shift: false, run: ({ id }) => close(id) },
  t: newTab,
  n: newTab,
};

// Whether the keys are a workspace shortcut. Those are taken from the page
// even where they do nothing (under a dialog, while sending), so that the
// browser does not close its tab or open a window of its own.
function command(inputs: Inputs, event: KeyboardEvent): boolean {
  const tab = tabOf(inputs.id);
  if (tab === undefined || !(isMac ? event.metaKey : event.ctrlKey) || event.altKey) return false;
  const key = event.key.toLowerCase();
  const shortcut = Object.hasOwn(SHORTCUTS, key) ? SHORTCUTS[key] : undefined;
  if (shortcut === undefined || (shortcut.shift !== undefined && shortcut.shift !== event.shiftKey)) return false;
  // Inside the preview the filter keys press the preview's own button.
  if (key === "f" && (event.target as Element | null)?.closest?.(".preview")) return false;
  // In an open WebSocket's composer the send keys send the message.
  if (key === "enter" && (event.target as Element | null)?.closest?.(".socket-composer")) return false;
  // Any modal dialog of the window, whoever opened it, holds the keys.
  const underDialog = anyDialogOpen();
  if (!underDialog && (shortcut.whileSending || !tab.sending)) shortcut.run(inputs, tab, event.shiftKey);
  return true;
}

export function useShortcuts(inputs: Inputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const { listening } = inputs;
  useEffect(() => {
    if (!listening) return;
    const onKey = (event: KeyboardEvent) => {
      const tab = tabOf(latest.current.id);
      if (event.key === "Escape") {
        if (tab === undefined) return;
        // Other dialogs close themselves; a send goes on under any of them.
        if (tab.dialog !== null) closeDialog(tab.id);
        else if (!anyDialogOpen() && tab.sending) latest.current.flow.cancel();
        else return;
        event.preventDefault();
        return;
      }
      if (!command(latest.current, event)) return;
      event.preventDefault();
      event.stopPropagation();
    };
    const onFocus = () => {
      const { id, service, defaults } = latest.current;
      void reloadEnvironments(id, service, defaults);
      void reloadLibrary(id, service);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("focus", onFocus);
    };
  }, [listening]);
}

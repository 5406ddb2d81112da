// The keys of the tab in view, and reading the library and environments
// again when the window comes back into focus.
import { type RefObject, useEffect, useRef } from "react";
import { type Service, blankRequest } from "../bridge";
import { isMac } from "../shared";
import { openTab, tabOf } from "../tabs";
import { close, closeDialog, duplicate, reloadEnvironments, reloadLibrary, save, showFilter } from "./actions";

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

function command(inputs: Inputs, event: KeyboardEvent): boolean {
  const { id, flow } = inputs;
  const tab = tabOf(id);
  if (tab === undefined) return false;
  if (!(isMac ? event.metaKey : event.ctrlKey) || tab.dialog !== null) return false;
  const key = event.key.toLowerCase();
  if (key === "enter") flow.send();
  else if (key === "s" && !event.shiftKey) save(id);
  else if (key === "d" && event.shiftKey) duplicate(id);
  else if (key === "f" && event.shiftKey) {
    // Inside the preview the same keys filter the preview's body.
    if ((event.target as Element | null)?.closest?.(".preview")) return false;
    showFilter(id);
  } else if (key === "e" && event.shiftKey) inputs.environmentSelect.current?.focus();
  else if (key === "l" && !event.shiftKey) inputs.urlField.current?.select();
  else if (key === "w" && !event.shiftKey) close(id);
  else if ((key === "t" || key === "n") && !tab.sending) {
    openTab(tab.space, blankRequest(), event.shiftKey || tab.privateTab);
  } else return false;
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
        if (tab?.dialog != null) closeDialog(tab.id);
        else if (tab?.sending) latest.current.flow.cancel();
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

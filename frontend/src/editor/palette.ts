// The command palette's commands for one tab, its search and its highlight.
import { type Request, blankRequest, errorText } from "../bridge";
import { openVariablesDialog } from "../environments";
import { openCollectionDialog } from "../library";
import { keyHint } from "../shared";
import { SECTIONS, changeTab, openTab, runCommand, tabOf } from "../tabs";
import { close, openDialog, save } from "./actions";
import type { Workbench } from "./context";

export interface Command {
  name: string;
  // A key hint for the platform, or "".
  shortcut: string;
  run: () => void;
}

interface Context {
  workbench: Workbench;
  library: Request[];
  focusURL: () => void;
}

export function paletteCommands({ workbench, library, focusURL }: Context): Command[] {
  const { id, service, panels, send } = workbench;
  const tab = tabOf(id);
  if (tab === undefined) return [];
  const { space, privateTab } = tab;
  const entry = (name: string, shortcut: string, run: () => void, offered = true): Command[] =>
    offered ? [{ name, shortcut: shortcut && keyHint(shortcut), run }] : [];
  return [
    ...entry("Open space in new window", "", () => {
      service.OpenWindow().catch((failure) => changeTab(id, { error: errorText(failure) }));
    }),
    ...entry("New request", "⌘N", () => openTab(space, blankRequest(), false)),
    ...entry("New private request", "⌘⇧N", () => openTab(space, blankRequest(), true)),
    ...entry("Focus URL", "⌘L", focusURL),
    ...entry("Send request", "⌘↵", () => send()),
    ...entry("New collection", "", () => openCollectionDialog(id), !privateTab),
    ...entry("Save request", "⌘S", () => save(id), !privateTab),
    ...entry("Clear all tabs and drafts", "", () => openDialog(id, "Clear tabs")),
    ...entry("Close tab", "⌘W", () => close(id)),
    ...entry("Import library", "", () => runCommand("openInterchange", id, "Import")),
    ...entry("Back up library", "", () => runCommand("openInterchange", id, "Backup")),
    ...entry("Edit variables", "", () => openVariablesDialog(id, "Environment")),
    ...entry(
      "Refactor variable references",
      "",
      () => {
        changeTab(id, (now) => ({ dialogText: now.draft.Name }));
        openVariablesDialog(id, "References");
      },
      !privateTab,
    ),
    // The Checks section is reached from its button.
    ...SECTIONS.filter((section) => section !== "Checks").flatMap((section) =>
      entry(`Show ${section}`, "", () => {
        if (panels.layout === "focus") panels.setLayout("stacked");
        changeTab(id, { section });
      }),
    ),
    ...library.flatMap((request) =>
      entry(`${request.Method} ${request.Name}`, "", () => openTab(space, request, privateTab)),
    ),
  ];
}

export function matchingCommands(commands: Command[], search: string): Command[] {
  const wanted = search.toLowerCase();
  return wanted === "" ? commands : commands.filter((command) => command.name.toLowerCase().includes(wanted));
}

// The highlight moves by `step`, wrapping around at both ends.
export const movedHighlight = (at: number, step: number, count: number): number =>
  count === 0 ? 0 : (((at + step) % count) + count) % count;

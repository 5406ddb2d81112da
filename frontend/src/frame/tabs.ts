import type { TabRecord } from "../bridge/models";

// What a tab button reads: the title after its last "/", or "Untitled".
export function tabLabel(tab: TabRecord): string {
  const name = tab.title.slice(tab.title.lastIndexOf("/") + 1);
  return name === "" ? "Untitled" : name;
}

// Takes the dragged tab out and puts it at the index the target had.
export function moveTab(tabs: TabRecord[], dragged: number, target: number): TabRecord[] {
  const from = tabs.findIndex((tab) => tab.id === dragged);
  const to = tabs.findIndex((tab) => tab.id === target);
  if (from < 0 || to < 0 || from === to) return tabs;
  const moved = [...tabs];
  const [tab] = moved.splice(from, 1);
  moved.splice(to, 0, tab);
  return moved;
}

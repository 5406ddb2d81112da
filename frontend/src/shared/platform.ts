// Linux and Windows use Ctrl where macOS uses Command.
export const isMac = /Mac/.test(navigator.platform);

const NAMES: Record<string, string> = { "⌘": "Ctrl", "⇧": "Shift", "⌥": "Alt", "⌃": "Ctrl" };

// "⌘⇧N" on macOS, "Ctrl+Shift+N" elsewhere.
export function keyHint(hint: string): string {
  if (isMac) return hint;
  const parts: string[] = [];
  let rest = "";
  for (const symbol of hint) {
    if (symbol in NAMES) parts.push(NAMES[symbol]);
    else rest += symbol;
  }
  return [...parts, rest].filter(Boolean).join("+");
}

// The page's address asks for a temporary window with ?temporary=SPACE.
const temporaryParameter = new URLSearchParams(location.search).get("temporary");
export const temporaryWindow = temporaryParameter !== null;
export const temporarySpace = temporaryParameter ?? "";

// The appearance control: the system's theme, or light or dark chosen here,
// kept in local storage and applied to the page before it first paints.
import { Monitor, Moon, Sun } from "lucide-react";
import { useEffect, useState } from "react";
import { keys, readText, writeText } from "../bridge";

export type Choice = "system" | "light" | "dark";

export function storedChoice(): Choice {
  const stored = readText(keys.appearance);
  return stored === "light" || stored === "dark" ? stored : "system";
}

const systemQuery = () => window.matchMedia("(prefers-color-scheme: dark)");

const isDark = (choice: Choice, systemDark: boolean) => choice === "dark" || (choice === "system" && systemDark);

let toldShell: Choice | null = null;

export function applyTheme(choice: Choice, systemDark: boolean): void {
  document.documentElement.dataset.theme = isDark(choice, systemDark) ? "dark" : "light";
  writeText(keys.appearance, choice);
  // The desktop window themes what it draws for the page (the lists of
  // selects) alike; told once per choice. Should it fail, GTK keeps drawing
  // them as before, which is all there is to do about it.
  if (location.protocol === "vantrel:" && choice !== toldShell) {
    toldShell = choice;
    void fetch("/shell/appearance", { method: "POST", body: choice }).catch(() => undefined);
  }
}

// The control in the top right corner; follows the system setting live.
export function Appearance() {
  const [choice, setChoice] = useState<Choice>(storedChoice);
  const [systemDark, setSystemDark] = useState(() => systemQuery().matches);
  useEffect(() => {
    const query = systemQuery();
    const changed = (event: MediaQueryListEvent) => setSystemDark(event.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  useEffect(() => applyTheme(choice, systemDark), [choice, systemDark]);
  const Icon = choice === "system" ? Monitor : isDark(choice, systemDark) ? Moon : Sun;
  return (
    <label className="appearance" title="Appearance">
      <Icon size={14} aria-hidden />
      <select aria-label="Appearance" value={choice} onChange={(e) => setChoice(e.target.value as Choice)}>
        <option value="system">System</option>
        <option value="light">Light</option>
        <option value="dark">Dark</option>
      </select>
    </label>
  );
}

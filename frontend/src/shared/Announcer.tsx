// A short confirmation of work that finished out of sight (a backup written,
// a rename across the space), shown over the window's foot for a few seconds
// so that nothing in the layout moves.
import { useEffect, useSyncExternalStore } from "react";

const SHOWN_MS = 4000;
let current = { text: "", serial: 0 };
const listeners = new Set<() => void>();

export function announce(text: string) {
  current = { text, serial: current.serial + 1 };
  listeners.forEach((listener) => listener());
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export function Announcer() {
  const { text, serial } = useSyncExternalStore(subscribe, () => current);
  useEffect(() => {
    if (text === "") return;
    const timer = setTimeout(() => {
      if (current.serial === serial) announce("");
    }, SHOWN_MS);
    return () => clearTimeout(timer);
  }, [text, serial]);
  return (
    <p className="announcer" role="status" hidden={text === ""}>
      {text}
    </p>
  );
}

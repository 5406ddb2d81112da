// The theme in effect, for the parts (editors, frames) that style themselves.
import { useEffect, useState } from "react";

const darkNow = () => document.documentElement.dataset.theme === "dark";

// True while the page shows its dark theme; editors follow it.
export function useDarkTheme(): boolean {
  const [dark, setDark] = useState(darkNow);
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(darkNow()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  return dark;
}

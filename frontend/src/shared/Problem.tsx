// An error shown beside the control that caused it, scrolled into view in
// its own pane: a pane taller than its area would otherwise hide it.
import { useLayoutEffect, useRef } from "react";

// Scrolls the nearest scrolling ancestor only, so that frames that clip
// their overflow (the page, the panels) never move.
export function revealInPane(element: HTMLElement) {
  for (let pane = element.parentElement; pane !== null; pane = pane.parentElement) {
    const overflow = getComputedStyle(pane).overflowY;
    if (overflow !== "auto" && overflow !== "scroll") continue;
    const area = pane.getBoundingClientRect();
    const own = element.getBoundingClientRect();
    if (own.bottom > area.bottom) pane.scrollTop += Math.min(own.bottom - area.bottom, own.top - area.top);
    else if (own.top < area.top) pane.scrollTop -= area.top - own.top;
    return;
  }
}

// A ref that reveals its element whenever `text` changes to a non-empty one.
export function useRevealed<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (text !== "" && ref.current !== null) revealInPane(ref.current);
  }, [text]);
  return ref;
}

export function Problem({ text }: { text: string }) {
  const ref = useRevealed<HTMLParagraphElement>(text);
  if (text === "") return null;
  return (
    <p ref={ref} className="error" role="alert">
      {text}
    </p>
  );
}

// Which ends of a scrolling box have more beyond them, for the fades that
// say so (the tab strip, the request editor).
import { type DependencyList, useCallback, useEffect, useRef, useState } from "react";

// "x" for a row, "y" for a column. `contentChanged` lists what changes the
// content without resizing the box or its first child.
export function useScrollEdges<T extends HTMLElement>(axis: "x" | "y", contentChanged: DependencyList) {
  const ref = useRef<T>(null);
  const [more, setMore] = useState({ before: false, after: false });
  const measure = useCallback(() => {
    const box = ref.current;
    if (box === null) return;
    const [offset, size, whole] =
      axis === "x"
        ? [box.scrollLeft, box.clientWidth, box.scrollWidth]
        : [box.scrollTop, box.clientHeight, box.scrollHeight];
    const before = offset > 1;
    const after = offset + size < whole - 1;
    setMore((was) => (was.before === before && was.after === after ? was : { before, after }));
  }, [axis]);
  useEffect(() => {
    const box = ref.current;
    if (box === null) return;
    measure();
    box.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(box);
    if (box.firstElementChild !== null) observer?.observe(box.firstElementChild);
    return () => {
      box.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [measure, ...contentChanged]);
  const className = `${more.before ? " more-before" : ""}${more.after ? " more-after" : ""}`;
  return { ref, className };
}

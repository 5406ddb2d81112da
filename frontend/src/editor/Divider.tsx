// The divider between the request editor and the response: dragged, moved
// by the arrow keys or reset by a double click, within the layout's range.
import type { KeyboardEvent, PointerEvent, RefObject } from "react";

export type Layout = "stacked" | "side" | "focus";

const RULES = {
  stacked: { min: 15, max: 55, reset: 25, step: { ArrowUp: -3, ArrowDown: 3 } as Record<string, number> },
  side: { min: 35, max: 65, reset: 50, step: { ArrowLeft: -3, ArrowRight: 3 } as Record<string, number> },
};

export const clampPercent = (layout: "stacked" | "side", value: number): number => {
  const rule = RULES[layout];
  return Math.min(rule.max, Math.max(rule.min, Math.round(value)));
};

// The request editor's height in stacked layout.
export const stackedHeight = (split: number, windowHeight: number): number =>
  Math.max(90, Math.min((split * windowHeight) / 100, windowHeight - 403));

interface Props {
  layout: "stacked" | "side";
  value: number;
  onChange: (value: number) => void;
  // The request panel (stacked) or the panels (side) that the pointer is measured against.
  measure: RefObject<HTMLElement | null>;
}

export function Divider({ layout, value, onChange, measure }: Props) {
  const rule = RULES[layout];
  const set = (next: number) => onChange(clampPercent(layout, next));
  const onKeyDown = (event: KeyboardEvent) => {
    const step = rule.step[event.key];
    if (step === undefined) return;
    event.preventDefault();
    set(value + step);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!event.currentTarget.hasPointerCapture(event.pointerId) || !measure.current) return;
    const box = measure.current.getBoundingClientRect();
    if (layout === "stacked") set(((event.clientY - box.top) * 100) / window.innerHeight);
    else set((100 * (event.clientX - box.left)) / box.width);
  };
  return (
    <div
      className={`divider divider-${layout}`}
      role="separator"
      tabIndex={0}
      aria-label={layout === "stacked" ? "Request editor height" : "Request editor width"}
      aria-orientation={layout === "stacked" ? "horizontal" : "vertical"}
      aria-valuemin={rule.min}
      aria-valuemax={rule.max}
      aria-valuenow={value}
      onKeyDown={onKeyDown}
      onDoubleClick={() => set(rule.reset)}
      onPointerDown={(event) => {
        // A drag moves the divider without selecting the page's text.
        event.preventDefault();
        event.currentTarget.focus();
        event.currentTarget.setPointerCapture(event.pointerId);
      }}
      onPointerMove={onPointerMove}
      onPointerUp={(event) => event.currentTarget.releasePointerCapture(event.pointerId)}
    />
  );
}

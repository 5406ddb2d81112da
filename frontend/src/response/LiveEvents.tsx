// The events of a stream while it arrives: how many came, a filter over
// them, the newest shown (older ones stay counted, not drawn), and Stop,
// which ends the exchange keeping what came.
import { Square } from "lucide-react";
import { useMemo, useState } from "react";
import type { ServerEvent } from "../bridge";
import { EventRow } from "./EventsView";
import { plural } from "./views";

const SHOWN = 200;

export interface Arriving {
  total: number;
  events: ServerEvent[];
}

const matches = (event: ServerEvent, filter: string) =>
  filter === "" || event.Event.includes(filter) || event.Data.includes(filter) || event.Comment.includes(filter);

export function LiveEvents({ live, onStop }: { live: Arriving; onStop: () => void }) {
  const [filter, setFilter] = useState("");
  const [stopping, setStopping] = useState(false);
  // Each with its place in the whole stream, which keeps its row as more come.
  const shown = useMemo(() => {
    const kept: [number, ServerEvent][] = [];
    const first = live.total - live.events.length;
    for (let n = live.events.length - 1; n >= 0 && kept.length < SHOWN; n--) {
      if (matches(live.events[n], filter)) kept.push([first + n, live.events[n]]);
    }
    return kept;
  }, [live.events, live.total, filter]);
  return (
    <div className="view-note events-view live-events">
      <div className="filter-form">
        <span className="note" role="status">
          {plural(live.total, "event")} so far
        </span>
        <input
          className="code"
          aria-label="Filter events"
          placeholder="Filter events by type, data or comment"
          spellCheck={false}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <button
          className="text-button"
          disabled={stopping}
          onClick={() => {
            setStopping(true);
            onStop();
          }}
        >
          <Square size={13} aria-hidden /> Stop
        </button>
      </div>
      <ul className="events" aria-label="Arriving events">
        {shown.map(([place, event]) => (
          <EventRow key={place} event={event} timed />
        ))}
      </ul>
    </div>
  );
}

// The events of a held Server-Sent Events stream, read by the service from
// the whole held body: how many, a filter over them, and a page at a time.
import { useEffect, useState } from "react";
import { type EventPage, type ServerEvent, errorText } from "../bridge";
import { plural } from "./views";

const PAGE = 200;

export type ReadEvents = (id: string, filter: string, from: number, count: number) => Promise<EventPage>;

// One event, or one comment; with `timed`, the time it came first.
export function EventRow({ event, timed = false }: { event: ServerEvent; timed?: boolean }) {
  const time = timed && <span className="note">{event.Millis} ms </span>;
  if (event.Comment !== "" || event.Event === "") {
    return (
      <li className="event comment note">
        {time}: {event.Comment}
      </li>
    );
  }
  return (
    <li className="event">
      <span className="event-head">
        {time}
        <strong>{event.Event}</strong>
        {event.ID !== "" && <span className="note"> · id {event.ID}</span>}
        {event.Retry > 0 && <span className="note"> · retry {event.Retry} ms</span>}
      </span>
      <pre>{event.Data}</pre>
    </li>
  );
}

export function EventsView({ id, read }: { id: string; read: ReadEvents }) {
  const [typed, setTyped] = useState("");
  const [filter, setFilter] = useState("");
  const [events, setEvents] = useState<ServerEvent[]>([]);
  const [total, setTotal] = useState<number | null>(null);
  const [failure, setFailure] = useState("");
  // Typing settles before the stream is read again.
  useEffect(() => {
    const timer = setTimeout(() => setFilter(typed), 250);
    return () => clearTimeout(timer);
  }, [typed]);
  useEffect(() => {
    let current = true;
    setFailure("");
    read(id, filter, 0, PAGE).then(
      (page) => {
        if (!current) return;
        setEvents(page.Events);
        setTotal(page.Total);
      },
      (error) => current && setFailure(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [id, filter, read]);
  const more = () =>
    read(id, filter, events.length, PAGE).then(
      (page) => setEvents((shown) => [...shown, ...page.Events]),
      (error) => setFailure(errorText(error)),
    );
  return (
    <div className="view-note events-view">
      <div className="filter-form">
        <input
          className="code"
          aria-label="Filter events"
          placeholder="Filter events by type, data or comment"
          spellCheck={false}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </div>
      {failure && <p className="error">{failure}</p>}
      {total !== null && (
        <p className="note" role="status">
          {filter === "" ? plural(total, "event") : `${plural(total, "event")} match`}
        </p>
      )}
      <ul className="events" aria-label="Events">
        {events.map((event, index) => (
          <EventRow key={index} event={event} />
        ))}
      </ul>
      {total !== null && events.length < total && (
        <button className="text-button" onClick={() => void more()}>
          Show more
        </button>
      )}
    </div>
  );
}

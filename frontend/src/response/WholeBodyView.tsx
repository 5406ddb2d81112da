// The whole of a truncated body, read from the held response a few hundred
// rows at a time: only the rows in sight are in the page, so a body of any
// size scrolls like a small one. Search and go-to-line run in the back end.
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";
import { type BodyProgress, type BodyRows, type BodySearch, type FilterResult, errorText } from "../bridge";
import { prettyJSON } from "../shared";
import type { FilterAnswer } from "./filter";
import { FilterView } from "./FilterView";
import { BLOCK_ROWS, ROW_PX, firstMatchFrom, matchAfter, pieces, rowAt, scrollFor, spacerHeight } from "./whole";

// The calls the view makes, bound to the tab's space.
export interface WholeBodySource {
  PrepareBody: (id: string, pretty: boolean) => (signal?: AbortSignal) => Promise<BodyProgress>;
  BodyRows: (id: string, pretty: boolean, first: number, count: number) => Promise<BodyRows>;
  BodyLineRow: (id: string, pretty: boolean, line: number) => Promise<number>;
  SearchBody: (
    id: string,
    pretty: boolean,
    query: string,
    regex: boolean,
    caseSensitive: boolean,
    from: number,
    limit: number,
  ) => (signal?: AbortSignal) => Promise<BodySearch>;
  FilterBody: (id: string, expression: string) => (signal?: AbortSignal) => Promise<FilterResult>;
}

export interface WholeBodyHandle {
  openSearch: () => void;
}

interface Props {
  source: WholeBodySource;
  id: string;
  pretty: boolean;
  // JSON: JSONPath runs over the whole body too.
  filterable: boolean;
}

const MOST_MATCHES = 10_000;
const KEPT_BLOCKS = 40;
const percent = (done: number, total: number) => `${total > 0 ? Math.floor((done / total) * 100) : 0}%`;

// Rows by block, the oldest dropped first.
class RowCache {
  private blocks = new Map<number, BodyRows>();
  private asked = new Set<number>();
  get(row: number): { text: string; line: number } | undefined {
    const block = this.blocks.get(Math.floor(row / BLOCK_ROWS));
    if (!block) return undefined;
    const i = row - block.First;
    return i < block.Texts.length ? { text: block.Texts[i], line: block.Lines[i] } : undefined;
  }
  // Blocks between two rows that are neither held whole nor asked for; a
  // block read while the body had fewer of its `rows` is read again.
  missing(first: number, last: number, rows: number): number[] {
    const wanted: number[] = [];
    for (let b = Math.floor(first / BLOCK_ROWS); b <= Math.floor(last / BLOCK_ROWS); b++) {
      const held = this.blocks.get(b)?.Texts.length ?? -1;
      if (held < Math.min(BLOCK_ROWS, rows - b * BLOCK_ROWS) && !this.asked.has(b)) wanted.push(b);
    }
    return wanted;
  }
  ask(block: number) {
    this.asked.add(block);
  }
  put(block: number, rows: BodyRows) {
    this.asked.delete(block);
    this.blocks.delete(block);
    this.blocks.set(block, rows);
    while (this.blocks.size > KEPT_BLOCKS) this.blocks.delete(this.blocks.keys().next().value as number);
  }
  forget(block: number) {
    this.asked.delete(block);
  }
}

type SearchState =
  | { kind: "idle" }
  | { kind: "running"; done: number }
  | { kind: "done"; limited: boolean }
  | { kind: "error"; message: string };

export const WholeBodyView = forwardRef<WholeBodyHandle, Props>(function WholeBodyView(props, ref) {
  const { source, id, filterable } = props;
  const [filtering, setFiltering] = useState(false);
  const run = useCallback(
    (expression: string, signal: AbortSignal) =>
      source
        .FilterBody(
          id,
          expression,
        )(signal)
        .then(
          (found): FilterAnswer => ({ count: found.Count, text: prettyJSON(found.Text) }),
          // An abandoned run never answers.
          (error: unknown) =>
            signal.aborted ? new Promise<FilterAnswer>(() => undefined) : { error: errorText(error) },
        ),
    [source, id],
  );
  const modes = filterable && (
    <span className="whole-modes">
      <button className="section-button" aria-pressed={!filtering} onClick={() => setFiltering(false)}>
        Text
      </button>
      <button className="section-button" aria-pressed={filtering} onClick={() => setFiltering(true)}>
        Filter
      </button>
    </span>
  );
  if (filtering) {
    return (
      <div className="whole-view">
        <div className="whole-tools">{modes}</div>
        <FilterView headers="" body="" run={run} />
      </div>
    );
  }
  return <Prepared {...props} ref={ref} modes={modes} />;
});

const Prepared = forwardRef<WholeBodyHandle, Props & { modes: React.ReactNode }>(function Prepared(
  { source, id, pretty, modes },
  ref,
) {
  const [progress, setProgress] = useState<BodyProgress | null>(null);
  const [failure, setFailure] = useState("");
  const [stopped, setStopped] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const preparing = useRef<AbortController | null>(null);

  useEffect(() => {
    const run = new AbortController();
    preparing.current = run;
    setFailure("");
    setStopped(false);
    (async () => {
      let step = await source.PrepareBody(id, pretty)(run.signal);
      setProgress(step);
      while (!step.Ready && !run.signal.aborted) {
        step = await source.PrepareBody(id, pretty)(run.signal);
        setProgress(step);
      }
    })().catch((error: unknown) => {
      if (run.signal.aborted) setStopped(true);
      else setFailure(errorText(error));
    });
    return () => run.abort();
  }, [source, id, pretty, attempt]);

  if (failure) return <p className="error view-note">{failure}</p>;
  if (stopped) {
    return (
      <p className="note view-note">
        Stopped.{" "}
        <button className="text-button" onClick={() => setAttempt(attempt + 1)}>
          Try again
        </button>
      </p>
    );
  }
  const progressBar = (
    <div className="whole-progress" role="status">
      <span>
        {pretty ? "Preparing the pretty form" : "Preparing the whole body"}…{" "}
        {progress ? percent(progress.Done, progress.Total) : ""}
      </span>
      <progress max={progress?.Total || 1} value={progress?.Done ?? 0} />
      <button className="text-button" onClick={() => preparing.current?.abort()}>
        Cancel
      </button>
    </div>
  );
  // The first rows show while the rest is prepared.
  if (!progress || (!progress.Ready && progress.Rows === 0)) return <div className="view-note">{progressBar}</div>;
  return (
    <Rows
      // A body found not to be JSON is shown as it is: its rows start afresh.
      key={String(progress.Pretty)}
      ref={ref}
      source={source}
      id={id}
      pretty={progress.Pretty && pretty}
      asked={pretty}
      progress={progress}
      modes={modes}
      preparing={progress.Ready ? null : progressBar}
    />
  );
});

interface RowsProps {
  source: WholeBodySource;
  id: string;
  // The form the rows come from; `asked` is the form they were prepared as.
  pretty: boolean;
  asked: boolean;
  progress: BodyProgress;
  modes: React.ReactNode;
  // While the rest is prepared: its progress, and search waits.
  preparing: React.ReactNode;
}

const Rows = forwardRef<WholeBodyHandle, RowsProps>(function Rows(
  { source, id, asked, pretty, progress, modes, preparing },
  ref,
) {
  const scroller = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const cache = useRef(new RowCache());
  const [, setArrived] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(400);
  const [failure, setFailure] = useState("");
  const span = { rows: progress.Rows, viewport };
  const top = rowAt(span, scrollTop);
  const first = Math.floor(top);
  const visible = Math.ceil(viewport / ROW_PX) + 1;
  const last = Math.min(progress.Rows - 1, first + visible);

  useImperativeHandle(ref, () => ({ openSearch: () => searchField.current?.focus() }), []);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setViewport(element.clientHeight || 400);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Fetch the blocks in sight and the next one.
  useEffect(() => {
    const upTo = Math.min(progress.Rows - 1, last + BLOCK_ROWS / 2);
    for (const block of cache.current.missing(first, upTo, progress.Rows)) {
      cache.current.ask(block);
      source.BodyRows(id, asked, block * BLOCK_ROWS, BLOCK_ROWS).then(
        (rows) => {
          cache.current.put(block, rows);
          setArrived((n) => n + 1);
        },
        (error: unknown) => {
          cache.current.forget(block);
          setFailure(errorText(error));
        },
      );
    }
  }, [source, id, asked, first, last, progress.Rows]);

  const showRow = useCallback(
    (row: number) => {
      const element = scroller.current;
      if (!element) return;
      const target = row - Math.floor(viewport / ROW_PX / 3);
      element.scrollTop = scrollFor({ rows: progress.Rows, viewport }, target);
      setScrollTop(element.scrollTop);
    },
    [progress.Rows, viewport],
  );

  const search = useSearch(source, id, asked, showRow, top, progress.Bytes);
  const [line, setLine] = useState("");

  const height = spacerHeight(span);
  // The rows' block sits where the view is, offset by the part of a row scrolled past.
  const windowTop = Math.max(0, Math.min(scrollTop - (top - first) * ROW_PX, height - visible * ROW_PX));
  const rows = [];
  for (let row = first; row <= last; row++) {
    const held = cache.current.get(row);
    rows.push(
      <div className="whole-row" key={row}>
        <span className="whole-line">{held && held.line > 0 ? held.line : ""}</span>
        <span className="whole-text">
          {held
            ? pieces(held.text, row, search.matches).map((piece, i) =>
                piece.match < 0 ? (
                  piece.text
                ) : (
                  <mark key={i} className={piece.match === search.current ? "whole-current" : undefined}>
                    {piece.text}
                  </mark>
                ),
              )
            : ""}
        </span>
      </div>,
    );
  }

  return (
    <div className="whole-view" data-format={pretty ? "pretty" : "raw"}>
      <div className="whole-tools">
        {modes}
        {preparing ?? <SearchBar search={search} field={searchField} />}
        {!preparing && (
          <form
            className="whole-goto"
            onSubmit={(e) => {
              e.preventDefault();
              const wanted = Number.parseInt(line, 10);
              if (Number.isFinite(wanted)) source.BodyLineRow(id, asked, wanted).then(showRow, () => undefined);
            }}
          >
            <input
              className="code"
              aria-label="Go to line"
              placeholder="Line"
              inputMode="numeric"
              value={line}
              onChange={(e) => setLine(e.target.value.replace(/\D/g, ""))}
            />
            <span className="note">of {progress.Lines.toLocaleString("en-US")}</span>
          </form>
        )}
      </div>
      {failure && <p className="error whole-failure">{failure}</p>}
      <div
        ref={scroller}
        className="whole-scroll"
        tabIndex={0}
        aria-label="Whole response text"
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
            e.preventDefault();
            searchField.current?.focus();
          }
        }}
      >
        <div className="whole-spacer" style={{ height }}>
          <div className="whole-window" style={{ transform: `translateY(${windowTop}px)` }}>
            {rows}
          </div>
        </div>
      </div>
    </div>
  );
});

function SearchBar({
  search,
  field,
}: {
  search: ReturnType<typeof useSearch>;
  field: React.RefObject<HTMLInputElement>;
}) {
  return (
    <form
      className="whole-search"
      onSubmit={(e) => {
        e.preventDefault();
        search.next();
      }}
    >
      <input
        ref={field}
        className="code"
        aria-label="Search whole body"
        placeholder="Search whole body"
        spellCheck={false}
        value={search.query}
        onChange={(e) => search.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && e.shiftKey) {
            e.preventDefault();
            search.previous();
          } else if (e.key === "Escape") {
            search.setQuery("");
          }
        }}
      />
      <label className="whole-option" title="Match case">
        <input type="checkbox" checked={search.caseSensitive} onChange={(e) => search.setCase(e.target.checked)} />
        Aa
      </label>
      <label className="whole-option" title="Regular expression">
        <input type="checkbox" checked={search.regex} onChange={(e) => search.setRegex(e.target.checked)} />
        .*
      </label>
      <button type="button" className="icon-button" aria-label="Previous match" onClick={search.previous}>
        <ChevronUp size={14} aria-hidden />
      </button>
      <button type="submit" className="icon-button" aria-label="Next match">
        <ChevronDown size={14} aria-hidden />
      </button>
      <span className={search.state.kind === "error" ? "error whole-count" : "note whole-count"} role="status">
        {search.summary}
      </span>
      {search.state.kind === "running" && (
        <button type="button" className="icon-button" aria-label="Stop searching" onClick={search.stop}>
          <X size={14} aria-hidden />
        </button>
      )}
    </form>
  );
}

// Search over the whole body in the back end, in steps that report progress.
function useSearch(
  source: WholeBodySource,
  id: string,
  pretty: boolean,
  showRow: (row: number) => void,
  top: number,
  bytes: number,
) {
  const [query, setQuery] = useState("");
  const [regex, setRegex] = useState(false);
  const [caseSensitive, setCase] = useState(false);
  const [matches, setMatches] = useState<number[]>([]);
  const [current, setCurrent] = useState(-1);
  const [state, setState] = useState<SearchState>({ kind: "idle" });
  const running = useRef<AbortController | null>(null);
  const topRow = useRef(top);
  topRow.current = top;

  useEffect(() => {
    setMatches([]);
    setCurrent(-1);
    if (query === "") {
      setState({ kind: "idle" });
      return;
    }
    const run = new AbortController();
    running.current = run;
    // Typing pauses before a search of a large body starts.
    const timer = setTimeout(async () => {
      const found: number[] = [];
      let from = 0;
      let shown = false;
      try {
        for (;;) {
          const step = await source.SearchBody(
            id,
            pretty,
            query,
            regex,
            caseSensitive,
            from,
            MOST_MATCHES - found.length / 4,
          )(run.signal);
          found.push(...step.Matches);
          setMatches(found.slice());
          if (!shown && found.length > 0) {
            shown = true;
            const at = matchAfter(found, Math.floor(topRow.current), 0);
            setCurrent(at);
            showRow(found[at * 4]);
          }
          if (step.Done) {
            setState({ kind: "done", limited: step.Limited });
            return;
          }
          setState({ kind: "running", done: step.Next });
          from = step.Next;
        }
      } catch (error) {
        if (!run.signal.aborted) setState({ kind: "error", message: errorText(error) });
      }
    }, 250);
    setState({ kind: "running", done: 0 });
    return () => {
      clearTimeout(timer);
      run.abort();
    };
  }, [source, id, pretty, query, regex, caseSensitive, showRow]);

  const count = matches.length / 4;
  const go = (index: number) => {
    if (count === 0) return;
    const wrapped = (index + count) % count;
    setCurrent(wrapped);
    showRow(matches[wrapped * 4]);
  };
  let summary = "";
  if (state.kind === "error") summary = state.message;
  else if (state.kind === "running") {
    summary = `Searching… ${percent(state.done, bytes)}${count > 0 ? ` · ${count.toLocaleString("en-US")} found` : ""}`;
  } else if (state.kind === "done") {
    const total = `${count.toLocaleString("en-US")}${state.limited ? "+" : ""}`;
    summary =
      count === 0
        ? "No matches"
        : `${current + 1 > 0 ? `${current + 1} of ` : ""}${total} ${count === 1 ? "match" : "matches"}`;
  }
  return {
    query,
    setQuery,
    regex,
    setRegex,
    caseSensitive,
    setCase,
    matches,
    current,
    state,
    summary,
    next: () => go(current < 0 ? matchAfter(matches, Math.floor(topRow.current), 0) : current + 1),
    previous: () => go(current < 0 ? firstMatchFrom(matches, Math.floor(topRow.current)) - 1 : current - 1),
    // What was found so far stays, counted as "at least".
    stop: () => {
      running.current?.abort();
      setState({ kind: "done", limited: true });
    },
  };
}

// The filter view: XPath for markup, JSONPath for JSON, over a response or a
// preview body.
import { useEffect, useRef, useState } from "react";
import { CodeEditor } from "../shared";
import { type FilterAnswer, filterMode, runJSONPath, runXPath } from "./filter";
import { copyText, plural } from "./views";

interface Props {
  headers: string;
  body: string;
  // Runs JSONPath elsewhere (over a whole body in the back end) instead of
  // over `body` in the page.
  run?: (expression: string, signal: AbortSignal) => Promise<FilterAnswer>;
}

// A body of the other kind starts the expression afresh.
export function FilterView(props: Props) {
  return <Filter key={filterMode(props.body)} {...props} />;
}

function Filter({ headers, body, run: runElsewhere }: Props) {
  const mode = runElsewhere ? "JSONPath" : filterMode(body);
  const start = mode === "XPath" ? "/*" : "$";
  const [typed, setTyped] = useState(start);
  const [applied, setApplied] = useState(start);
  const [answer, setAnswer] = useState<FilterAnswer | null>(null);
  // A run elsewhere can be stopped; Apply runs it again.
  const [attempt, setAttempt] = useState(0);
  const [stopped, setStopped] = useState(false);
  const running = useRef<AbortController | null>(null);
  useEffect(() => {
    setAnswer(null);
    setStopped(false);
    if (mode === "XPath") {
      // Let "Filtering…" paint before the page works.
      let live = true;
      const timer = setTimeout(
        () => void runXPath(headers, body, applied).then((found) => live && setAnswer(found)),
        0,
      );
      return () => {
        live = false;
        clearTimeout(timer);
      };
    }
    const run = new AbortController();
    running.current = run;
    (runElsewhere ?? ((expression, signal) => runJSONPath(body, expression, signal)))(applied, run.signal).then(
      setAnswer,
    );
    return () => run.abort();
  }, [headers, body, applied, mode, runElsewhere, attempt]);

  return (
    <div className="filter-view">
      <form
        className="filter-form"
        onSubmit={(e) => {
          e.preventDefault();
          setApplied(typed.trim());
          setAttempt((n) => n + 1);
        }}
      >
        <input
          autoFocus
          className="code"
          aria-label={mode}
          spellCheck={false}
          autoComplete="off"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button type="submit" className="text-button">
          Apply
        </button>
      </form>
      <p className="note">
        {mode === "XPath"
          ? "XPath · Try //item, //@href or count(//a)"
          : "JSONPath · Try $..name, $.items[0,2] or $.items[?@.price < 20 && @.stock]."}
      </p>
      {stopped ? (
        <p className="note">Stopped.</p>
      ) : answer === null ? (
        <p className="note">
          Filtering…{" "}
          {runElsewhere && (
            <button
              className="text-button"
              onClick={() => {
                running.current?.abort();
                setStopped(true);
              }}
            >
              Cancel
            </button>
          )}
        </p>
      ) : "error" in answer ? (
        <p className="error">{answer.error}</p>
      ) : (
        <>
          <div className="filter-count">
            <span>{plural(answer.count, "match", "matches")}</span>
            <button className="text-button" onClick={() => void copyText(answer.text).catch(() => undefined)}>
              Copy matches
            </button>
          </div>
          <CodeEditor label="Filter result" format={mode === "XPath" ? "xml" : "json"} value={answer.text} />
        </>
      )}
    </div>
  );
}

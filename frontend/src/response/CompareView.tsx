// The pinned response beside the current one, bodies or headers.
import { MergeView } from "@codemirror/merge";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useMemo, useRef, useState } from "react";
import type { Result } from "../bridge";
import { loadCodeEditor, prettyJSON, useDarkTheme } from "../shared";
import { SHOWN_CHANGES, jsonSummary } from "./summary";
import { plural } from "./views";

export interface Pin {
  result: Result;
  source: string;
}

interface Props {
  pin: Pin;
  current: Pin;
  headers: boolean;
}

export const ignoreList = (text: string): Set<string> =>
  new Set(
    text
      .split(",")
      .map((key) => key.trim())
      .filter((key) => key !== ""),
  );

export function Differences({ left, right, json }: { left: string; right: string; json: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const dark = useDarkTheme();
  useEffect(() => {
    let live = true;
    let view: MergeView | undefined;
    // The editor's looks come with the code editor, loaded with the page.
    void loadCodeEditor().then(({ language, theme }) => {
      if (!live) return;
      const side = (doc: string) => ({
        doc,
        extensions: [
          EditorView.editable.of(false),
          EditorState.readOnly.of(true),
          EditorView.lineWrapping,
          json ? language("json") : [],
          theme(dark),
        ],
      });
      view = new MergeView({
        a: side(left),
        b: side(right),
        parent: host.current!,
        gutter: true,
        diffConfig: { scanLimit: 500 },
      });
    });
    return () => {
      live = false;
      view?.destroy();
    };
  }, [left, right, json, dark]);
  return <div className="differences" ref={host} />;
}

const heading = ({ result, source }: Pin) => (
  <div className="compare-heading" title={source}>
    {result.Status} · {result.Millis} ms · {source}
  </div>
);

export function CompareView({ pin, current, headers }: Props) {
  const [typed, setTyped] = useState("");
  const [ignored, setIgnored] = useState("");
  const printed = useMemo(() => {
    if (headers) return null;
    const dropKeys = ignoreList(ignored);
    const [left, right] = [pin.result.Body, current.result.Body].map((body) =>
      prettyJSON(body, { sortKeys: true, dropKeys }),
    );
    return { left, right, summary: jsonSummary(left, right) };
  }, [headers, ignored, pin, current]);
  const apply = () => setIgnored(typed.trim());

  return (
    <div className="compare-view">
      {printed && (
        <div className="compare-controls">
          {printed.summary ? (
            <details>
              <summary>{plural(printed.summary.total, "JSON change")}</summary>
              <ul className="changes">
                {printed.summary.changes.map((change, index) => (
                  <li key={index} className="code">
                    {change}
                  </li>
                ))}
              </ul>
              {printed.summary.total > SHOWN_CHANGES && <p className="note">First 100 paths shown</p>}
            </details>
          ) : (
            <span className="note">Text comparison</span>
          )}
          {(printed.summary || ignored) && (
            <form
              className="ignore-form"
              onSubmit={(e) => {
                e.preventDefault();
                apply();
              }}
            >
              <input
                className="code"
                aria-label="Ignore JSON keys"
                placeholder="timestamp, request_id"
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
              <button type="submit" className="text-button">
                Ignore keys
              </button>
              {ignored && (
                <button type="button" className="text-button" onClick={() => setIgnored("")}>
                  Ignoring {ignored} ×
                </button>
              )}
            </form>
          )}
        </div>
      )}
      <div className="compare-headings">
        {heading(pin)}
        {heading(current)}
      </div>
      {printed ? (
        <Differences left={printed.left} right={printed.right} json />
      ) : (
        <Differences left={pin.result.Headers} right={current.result.Headers} json={false} />
      )}
    </div>
  );
}

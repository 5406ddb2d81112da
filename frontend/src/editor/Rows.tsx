// The Params and Headers sections: path parameters, query and header rows.
import { Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import type { Request } from "../bridge";
import { type RowKind, editRow, fieldsOf, freshRow, pathNames, rowsOf, shownRow, withRows } from "./rows";

const HEADER_NAMES = [
  "Accept",
  "Accept-Language",
  "Authorization",
  "Cache-Control",
  "Content-Type",
  "Cookie",
  "If-None-Match",
  "Origin",
  "Referer",
  "User-Agent",
  "X-API-Key",
  "X-Request-ID",
];

interface Props {
  request: Request;
  onChange: (request: Request) => void;
}

function RowTable({ kind, request, onChange }: Props & { kind: RowKind }) {
  const rows = rowsOf(kind, request);
  const noun = kind === "Query" ? "Query" : "Header";
  const apply = (next: typeof rows) => onChange(withRows(kind, request, next));
  const shown = [...rows, { raw: "", enabled: false }];
  return (
    <div className="rows">
      {shown.map((row, index) => {
        const trailing = index === rows.length;
        const label = `${noun} ${index + 1}`;
        const [name, value] = trailing ? ["", ""] : shownRow(kind, row.raw);
        const edit = (nextName: string, nextValue: string) => apply(editRow(kind, rows, index, nextName, nextValue));
        return (
          <div className="row" key={index}>
            <input
              type="checkbox"
              aria-label={`Enable ${label}`}
              checked={row.enabled}
              disabled={trailing}
              onChange={() => apply(rows.map((r, at) => (at === index ? { ...r, enabled: !r.enabled } : r)))}
            />
            <input
              className="code"
              aria-label={`${label} name`}
              placeholder={kind === "Query" ? "Parameter" : "Header"}
              list={kind === "Headers" ? "header-names" : undefined}
              spellCheck={false}
              autoComplete="off"
              value={name}
              onChange={(e) => edit(e.target.value, value)}
            />
            <input
              className="code"
              aria-label={`${label} value`}
              placeholder="Value"
              spellCheck={false}
              autoComplete="off"
              value={value}
              onChange={(e) => edit(name, e.target.value)}
            />
            <button
              className="icon-button"
              title={`Remove ${label}`}
              aria-label={`Remove ${label}`}
              disabled={trailing}
              onClick={() => apply(rows.filter((_, at) => at !== index))}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </div>
        );
      })}
      {kind === "Headers" && (
        <datalist id="header-names">
          {HEADER_NAMES.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      )}
    </div>
  );
}

function AddRow({ kind, request, onChange }: Props & { kind: RowKind }) {
  return (
    <button
      className="text-button"
      onClick={() =>
        onChange(withRows(kind, request, [...rowsOf(kind, request), { raw: freshRow(kind), enabled: false }]))
      }
    >
      <Plus size={14} aria-hidden /> Add row
    </button>
  );
}

export function ParamsSection(props: Props) {
  const { request, onChange } = props;
  const names = pathNames(request.URL);
  const fields = fieldsOf(request);
  return (
    <div className="section-body">
      <h3>Path parameters</h3>
      {names.map((name) => (
        <div className="row path-row" key={name}>
          <code>{name}</code>
          <input
            className="code"
            aria-label={`Path ${name}`}
            placeholder="Required value"
            spellCheck={false}
            autoComplete="off"
            value={Object.hasOwn(fields.Path, name) ? fields.Path[name] : ""}
            onChange={(e) =>
              onChange({ ...request, Fields: { ...fields, Path: { ...fields.Path, [name]: e.target.value } } })
            }
          />
        </div>
      ))}
      <div className="section-title">
        <h3>Query parameters</h3>
        <AddRow kind="Query" {...props} />
      </div>
      <RowTable kind="Query" {...props} />
      {/* Without path parameters the section ends with how to add one. */}
      {names.length === 0 && (
        <p className="note">Use /users/:id or /users/{"{id}"} in the URL to add a path parameter.</p>
      )}
    </div>
  );
}

export function HeadersSection(props: Props) {
  const { request, onChange } = props;
  const [raw, setRaw] = useState(false);
  return (
    <div className="section-body">
      <div className="section-title">
        <h3>Request headers</h3>
        {!raw && <AddRow kind="Headers" {...props} />}
        <button className="text-button" onClick={() => setRaw(!raw)}>
          {raw ? "Edit rows" : "Raw headers"}
        </button>
      </div>
      {raw ? (
        <textarea
          className="code raw-headers"
          aria-label="Raw headers"
          placeholder="Accept: application/json"
          spellCheck={false}
          value={request.Headers}
          onChange={(e) => onChange({ ...request, Headers: e.target.value })}
        />
      ) : (
        <RowTable kind="Headers" {...props} />
      )}
    </div>
  );
}

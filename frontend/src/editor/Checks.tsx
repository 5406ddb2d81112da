// The Checks section: conditions on the answer, values captured from it for
// what runs next, and the requests that run first.
import { ArrowDown, ArrowUp, Plus, Trash2 } from "lucide-react";
import type { Capture, Check, Request } from "../bridge";

export const SOURCES: [string, string][] = [
  ["status", "Status"],
  ["header", "Header"],
  ["cookie", "Cookie"],
  ["body", "Body"],
  ["jsonpath", "JSONPath"],
  ["xpath", "XPath"],
  ["regex", "Regex"],
  ["duration", "Duration (ms)"],
  ["bytes", "Size (bytes)"],
  ["url", "Final URL"],
  ["certificate", "Certificate"],
  ["event", "Last event or message"],
];

export const PREDICATES: [string, string][] = [
  ["equals", "equals"],
  ["notEquals", "does not equal"],
  ["greaterThan", ">"],
  ["greaterOrEqual", "≥"],
  ["lessThan", "<"],
  ["lessOrEqual", "≤"],
  ["contains", "contains"],
  ["notContains", "does not contain"],
  ["startsWith", "starts with"],
  ["endsWith", "ends with"],
  ["matches", "matches"],
  ["exists", "exists"],
  ["notExists", "does not exist"],
  ["isNumber", "is a number"],
  ["isString", "is a string"],
  ["isBoolean", "is a boolean"],
  ["isNull", "is null"],
  ["isArray", "is an array"],
  ["isObject", "is an object"],
  ["count", "count equals"],
];

// What the Argument names for each source that takes one.
const ARGUMENTS: Record<string, string> = {
  header: "Header name",
  cookie: "Cookie name",
  jsonpath: "$.data.id",
  xpath: "//title",
  regex: "token=(\\w+)",
  event: "Event type (any)",
};
const CERTIFICATE_PARTS = ["subject", "issuer", "expires", "days-left"];
const VALUELESS = new Set([
  "exists",
  "notExists",
  "isNumber",
  "isString",
  "isBoolean",
  "isNull",
  "isArray",
  "isObject",
]);

interface Props {
  request: Request;
  onChange: (request: Request) => void;
  // Full names of the saved requests, for Requires.
  names: string[];
  variables: Record<string, string>;
}

// Moves item `at` of `list` one place by `step`.
export function moved<T>(list: T[], at: number, step: number): T[] {
  const to = at + step;
  if (to < 0 || to >= list.length) return list;
  const next = [...list];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

// The request with `list` as its member: an empty list is left out, as the
// record keeps it.
export function withList(
  request: Request,
  member: "Checks" | "Captures" | "Requires" | "Messages",
  list: unknown[],
): Request {
  const { [member]: _, ...rest } = request;
  return list.length === 0 ? rest : { ...rest, [member]: list };
}

export function Mover({
  label,
  at,
  count,
  move,
  remove,
}: {
  label: string;
  at: number;
  count: number;
  move: (step: number) => void;
  remove: () => void;
}) {
  return (
    <>
      <button
        className="icon-button"
        title={`Move ${label} up`}
        aria-label={`Move ${label} up`}
        disabled={at === 0}
        onClick={() => move(-1)}
      >
        <ArrowUp size={14} aria-hidden />
      </button>
      <button
        className="icon-button"
        title={`Move ${label} down`}
        aria-label={`Move ${label} down`}
        disabled={at === count - 1}
        onClick={() => move(1)}
      >
        <ArrowDown size={14} aria-hidden />
      </button>
      <button className="icon-button" title={`Remove ${label}`} aria-label={`Remove ${label}`} onClick={remove}>
        <Trash2 size={14} aria-hidden />
      </button>
    </>
  );
}

function SourceFields({
  label,
  source,
  argument,
  onChange,
}: {
  label: string;
  source: string;
  argument: string;
  onChange: (source: string, argument: string) => void;
}) {
  return (
    <>
      <select aria-label={`${label} source`} value={source} onChange={(e) => onChange(e.target.value, "")}>
        {SOURCES.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
      {source === "certificate" ? (
        <select aria-label={`${label} argument`} value={argument} onChange={(e) => onChange(source, e.target.value)}>
          <option value="" disabled>
            Part
          </option>
          {CERTIFICATE_PARTS.map((part) => (
            <option key={part} value={part}>
              {part}
            </option>
          ))}
        </select>
      ) : (
        ARGUMENTS[source] !== undefined && (
          <input
            className="code"
            aria-label={`${label} argument`}
            placeholder={ARGUMENTS[source]}
            spellCheck={false}
            autoComplete="off"
            value={argument}
            onChange={(e) => onChange(source, e.target.value)}
          />
        )
      )}
    </>
  );
}

function CaptureRows({ request, onChange }: Pick<Props, "request" | "onChange">) {
  const captures = request.Captures ?? [];
  const setCaptures = (next: Capture[]) => onChange(withList(request, "Captures", next));
  return (
    <>
      <div className="section-title">
        <h3>Captures</h3>
        <button
          className="text-button"
          onClick={() => setCaptures([...captures, { Name: "", Source: "jsonpath", Argument: "", Secret: false }])}
        >
          <Plus size={14} aria-hidden /> Add capture
        </button>
      </div>
      {captures.length === 0 && (
        <p className="note">A captured value is the variable of that name for the requests sent after it.</p>
      )}
      <div className="rows">
        {captures.map((capture, index) => {
          const label = `Capture ${index + 1}`;
          const edit = (change: Partial<Capture>) =>
            setCaptures(captures.map((c, at) => (at === index ? { ...c, ...change } : c)));
          return (
            <div className="row check-row" key={index}>
              <input
                className="code"
                aria-label={`${label} name`}
                placeholder="Variable"
                spellCheck={false}
                autoComplete="off"
                value={capture.Name}
                onChange={(e) => edit({ Name: e.target.value })}
              />
              <SourceFields
                label={label}
                source={capture.Source}
                argument={capture.Argument}
                onChange={(Source, Argument) => edit({ Source, Argument })}
              />
              <label className="check">
                <input type="checkbox" checked={capture.Secret} onChange={(e) => edit({ Secret: e.target.checked })} />
                Secret
              </label>
              <Mover
                label={label}
                at={index}
                count={captures.length}
                move={(step) => setCaptures(moved(captures, index, step))}
                remove={() => setCaptures(captures.filter((_, at) => at !== index))}
              />
            </div>
          );
        })}
      </div>
    </>
  );
}

function RequireRows({ request, onChange, names }: Pick<Props, "request" | "onChange" | "names">) {
  const requires = request.Requires ?? [];
  const setRequires = (next: string[]) => onChange(withList(request, "Requires", next));
  const others = names.filter((name) => name !== request.Name);
  return (
    <>
      <div className="section-title">
        <h3>Requires</h3>
        <button className="text-button" onClick={() => setRequires([...requires, ""])}>
          <Plus size={14} aria-hidden /> Add required request
        </button>
      </div>
      {requires.length === 0 && <p className="note">Required requests run first when what they capture is missing.</p>}
      <div className="rows">
        {requires.map((name, index) => {
          const label = `Required request ${index + 1}`;
          return (
            <div className="row" key={index}>
              <input
                className="code"
                aria-label={label}
                placeholder="Collection/Folder/Request"
                list="required-names"
                spellCheck={false}
                autoComplete="off"
                value={name}
                onChange={(e) => setRequires(requires.map((n, at) => (at === index ? e.target.value : n)))}
              />
              <Mover
                label={label}
                at={index}
                count={requires.length}
                move={(step) => setRequires(moved(requires, index, step))}
                remove={() => setRequires(requires.filter((_, at) => at !== index))}
              />
            </div>
          );
        })}
      </div>
      <datalist id="required-names">
        {others.map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>
    </>
  );
}

export function ChecksSection({ request, onChange, names, variables }: Props) {
  const checks = request.Checks ?? [];
  const setChecks = (next: Check[]) => onChange(withList(request, "Checks", next));
  return (
    <div className="section-body checks">
      <div className="section-title">
        <h3>Checks</h3>
        <button
          className="text-button"
          onClick={() =>
            setChecks([
              ...checks,
              { Source: "status", Argument: "", Predicate: "equals", Value: "200", Disabled: false },
            ])
          }
        >
          <Plus size={14} aria-hidden /> Add check
        </button>
      </div>
      {checks.length === 0 && (
        <p className="note">Each answer is checked: status, headers, body, JSONPath, XPath, timing.</p>
      )}
      <div className="rows">
        {checks.map((check, index) => {
          const label = `Check ${index + 1}`;
          const edit = (change: Partial<Check>) =>
            setChecks(checks.map((c, at) => (at === index ? { ...c, ...change } : c)));
          return (
            <div className="row check-row" key={index}>
              <input
                type="checkbox"
                aria-label={`Enable ${label}`}
                checked={!check.Disabled}
                onChange={() => edit({ Disabled: !check.Disabled })}
              />
              <SourceFields
                label={label}
                source={check.Source}
                argument={check.Argument}
                onChange={(Source, Argument) => edit({ Source, Argument })}
              />
              <select
                aria-label={`${label} predicate`}
                value={check.Predicate}
                onChange={(e) => edit({ Predicate: e.target.value })}
              >
                {PREDICATES.map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
              {!VALUELESS.has(check.Predicate) && (
                <input
                  className="code"
                  aria-label={`${label} value`}
                  placeholder="Value or {{variable}}"
                  list="check-variables"
                  spellCheck={false}
                  autoComplete="off"
                  value={check.Value}
                  onChange={(e) => edit({ Value: e.target.value })}
                />
              )}
              <Mover
                label={label}
                at={index}
                count={checks.length}
                move={(step) => setChecks(moved(checks, index, step))}
                remove={() => setChecks(checks.filter((_, at) => at !== index))}
              />
            </div>
          );
        })}
      </div>
      <datalist id="check-variables">
        {Object.keys(variables).map((name) => (
          <option key={name} value={`{{${name}}}`} />
        ))}
        {["$uuid", "$timestamp", "$isoTimestamp", "$randomInt"].map((name) => (
          <option key={name} value={`{{${name}}}`} />
        ))}
      </datalist>

      <CaptureRows request={request} onChange={onChange} />
      <RequireRows request={request} onChange={onChange} names={names} />
    </div>
  );
}

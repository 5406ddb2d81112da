// Query and header rows, path parameters and body modes. Enabled rows live
// in the request itself (the URL's query, the header lines); switched-off
// rows live in Fields with their index in the full list.
import type { DisabledRow, Fields, Payload, Request } from "../bridge";

export type RowKind = "Query" | "Headers";

export interface Row {
  raw: string;
  enabled: boolean;
}

export const fieldsOf = (request: Request): Fields => request.Fields ?? { Path: {}, Query: [], Headers: [] };

const cutAt = (text: string, mark: string): string => {
  const at = text.indexOf(mark);
  return at < 0 ? text : text.slice(0, at);
};

function enabledSources(kind: RowKind, request: Request): string[] {
  if (kind === "Headers") {
    return request.Headers === "" ? [] : request.Headers.split("\n").map((line) => line.replace(/\r$/, ""));
  }
  const beforeFragment = cutAt(request.URL, "#");
  const question = beforeFragment.indexOf("?");
  const query = question < 0 ? "" : beforeFragment.slice(question + 1);
  return query === "" ? [] : query.split("&");
}

export function rowsOf(kind: RowKind, request: Request): Row[] {
  const rows: Row[] = enabledSources(kind, request).map((raw) => ({ raw, enabled: true }));
  for (const off of fieldsOf(request)[kind]) {
    rows.splice(Math.min(off.Position, rows.length), 0, { raw: off.Raw, enabled: false });
  }
  return rows;
}

export function withRows(kind: RowKind, request: Request, rows: Row[]): Request {
  const disabled: DisabledRow[] = [];
  rows.forEach((row, index) => {
    if (!row.enabled) disabled.push({ Position: index, Raw: row.raw });
  });
  const fields = { ...fieldsOf(request), [kind]: disabled };
  const enabled = rows.filter((row) => row.enabled).map((row) => row.raw);
  if (kind === "Headers") return { ...request, Fields: fields, Headers: enabled.join("\n") };
  const hash = request.URL.indexOf("#");
  let url = cutAt(cutAt(request.URL, "#"), "?");
  if (enabled.length > 0) url += "?" + enabled.join("&");
  if (hash >= 0) url += request.URL.slice(hash);
  return { ...request, Fields: fields, URL: url };
}

const separator = (kind: RowKind) => (kind === "Query" ? "=" : ":");
export const freshRow = (kind: RowKind) => (kind === "Query" ? "=" : ": ");

function split(kind: RowKind, raw: string): [string, string] {
  const at = raw.indexOf(separator(kind));
  return at < 0 ? [raw, ""] : [raw.slice(0, at), raw.slice(at + 1)];
}

function decodeQuery(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return text;
  }
}

// Everything outside {{...}} placeholders is encoded; placeholders stay as typed.
export function encodeQuery(text: string): string {
  return text
    .split(/(\{\{.*?\}\})/)
    .map((piece, index) => (index % 2 === 1 ? piece : encodeURIComponent(piece)))
    .join("");
}

// The name and value a row shows.
export function shownRow(kind: RowKind, raw: string): [string, string] {
  const [name, value] = split(kind, raw);
  return kind === "Query" ? [decodeQuery(name), decodeQuery(value)] : [name, value.trimStart()];
}

export function typedRow(kind: RowKind, name: string, value: string): string {
  return kind === "Query" ? `${encodeQuery(name)}=${encodeQuery(value)}` : `${name.replace(/:/g, "")}: ${value}`;
}

// The rows after typing into row `index` (rows.length is the trailing row).
export function editRow(kind: RowKind, rows: Row[], index: number, name: string, value: string): Row[] {
  const raw = typedRow(kind, name, value);
  if (index >= rows.length) return [...rows, { raw, enabled: true }];
  const old = rows[index];
  const enabled = old.enabled || old.raw === freshRow(kind);
  return rows.map((row, at) => (at === index ? { raw, enabled } : row));
}

const PATH_NAME = /^(?::([A-Za-z0-9_.-]+)|\{([A-Za-z0-9_.-]+)\})$/;

export function pathNames(url: string): string[] {
  const pieces = cutAt(cutAt(url, "?"), "#").split("/");
  const names: string[] = [];
  for (const piece of pieces.slice(url.includes("://") ? 3 : 1)) {
    const match = PATH_NAME.exec(piece);
    const name = match?.[1] ?? match?.[2];
    if (name !== undefined && /^[A-Za-z_]/.test(name) && !names.includes(name)) names.push(name);
  }
  return names;
}

// The payload as the body editors see it.
export function payloadOf(request: Request): Payload {
  const payload = request.Payload;
  return {
    Format: payload?.Format ?? "",
    Query: payload?.Query ?? "",
    Variables: payload?.Variables ?? "",
    Operation: payload?.Operation ?? "",
    Mode: payload?.Mode || "text",
    Form: payload?.Form ?? [],
    Multipart: payload?.Multipart ?? [],
    Binary: payload?.Binary ?? null,
  };
}

export const BODY_TYPES: [value: string, label: string][] = [
  ["text", "JSON / Text"],
  ["json", "JSON"],
  ["raw", "Plain text"],
  ["xml", "XML"],
  ["yaml", "YAML"],
  ["graphql", "GraphQL"],
  ["form", "URL encoded"],
  ["multipart", "Multipart"],
  ["binary", "Binary file"],
  ["none", "No body"],
];
const FORMATS = new Set(["json", "raw", "xml", "yaml"]);

export function bodyType(request: Request): string {
  const payload = payloadOf(request);
  return payload.Mode === "text" && payload.Format !== "" ? payload.Format : payload.Mode;
}

export function withBodyType(request: Request, value: string): Request {
  const payload = payloadOf(request);
  if (value === "text" || FORMATS.has(value)) {
    return { ...request, Payload: { ...payload, Mode: "text", Format: value === "text" ? "" : value } };
  }
  const changed = { ...request, Payload: { ...payload, Mode: value } };
  return value === "graphql" ? { ...changed, Method: "POST" } : changed;
}

export function hasBodyContent(request: Request): boolean {
  const payload = payloadOf(request);
  switch (payload.Mode) {
    case "binary":
      return payload.Binary !== null;
    case "form":
      return payload.Form.length > 0;
    case "multipart":
      return payload.Multipart.length > 0;
    case "text":
      return request.Body !== "";
    default:
      return false;
  }
}

export const textMode = (request: Request): boolean => payloadOf(request).Mode === "text";

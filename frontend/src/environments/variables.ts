// Variables in the page: sensitive names, the checks on rows and JSON, the
// names the references dialog offers, and rewriting references in a request.
import type { Environment, FormField, Request } from "../bridge";

// The back end's test: a name is sensitive when one of its words (split at
// everything but letters and at changes of case, so "APIKey" is API and Key)
// is one of the sensitive words, with its endings and the words often joined
// to it. So X-Auth-Token, api_key and clientSecret are, author and monkey not.
const SENSITIVE_WORD = new RegExp(
  "^(?:x|api|access|auth|session|refresh|client|private|secret|bearer|app|user|master|security|csrf|xsrf|id)*" +
    "(?:auth(?:orization|entication|enticate|orize)?|cookies?|tokens?|secrets?|keys?|passwords?|signatures?|credentials?)" +
    "(?:ids?)?$",
);
export const isSensitiveName = (name: string): boolean =>
  name
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .replace(/([A-Z])([A-Z][a-z])/g, "$1 $2")
    .split(/[^A-Za-z]+/)
    .some((word) => SENSITIVE_WORD.test(word.toLowerCase()));

const PRODUCTION = /^(prod|production|live)$/i;
export const matchesProduction = (name: string): boolean => PRODUCTION.test(name);

export interface VariableRow {
  name: string;
  value: string;
  hidden: boolean;
}

export const rowsOf = (values: Record<string, string>): VariableRow[] =>
  Object.entries(values).map(([name, value]) => ({ name, value, hidden: isSensitiveName(name) }));

// Names trimmed, none empty, none twice.
export function rowValues(rows: VariableRow[]): Record<string, string> {
  const values: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (name === "" || Object.hasOwn(values, name)) throw new Error("Enter distinct variable names");
    values[name] = row.value;
  }
  return values;
}

// A JSON object whose values are all strings; a syntax error gives the parser's message.
export function jsonValues(text: string): Record<string, string> {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error("Use a JSON object with string values");
  }
  const entries = Object.entries(parsed);
  if (!entries.every(([, value]) => typeof value === "string")) throw new Error("Use a JSON object with string values");
  return Object.fromEntries(entries) as Record<string, string>;
}

export const offeredNames = (environments: Environment[]): string[] =>
  [...new Set(environments.flatMap((environment) => Object.keys(environment.Values)))]
    .filter((name) => !name.startsWith("vault."))
    .sort();

// Every "{{name}}" (blanks inside allowed) not preceded by a backslash.
export function rewriteText(text: string, name: string, replacement: string): string {
  return text.replace(/\{\{([^{}]*)\}\}/g, (match: string, inner: string, at: number) =>
    inner.trim() === name && text[at - 1] !== "\\" ? replacement : match,
  );
}

// The parts of a request that may hold references; its notes and name stay.
export function rewriteRequest(request: Request, name: string, replacement: string): Request {
  const text = (value: string) => rewriteText(value, name, replacement);
  const field = (row: FormField): FormField => ({ ...row, Name: text(row.Name), Value: text(row.Value) });
  const { Fields, Payload } = request;
  return {
    ...request,
    URL: text(request.URL),
    Headers: text(request.Headers),
    Body: text(request.Body),
    Fields:
      Fields === null
        ? null
        : {
            Path: Object.fromEntries(Object.entries(Fields.Path).map(([key, value]) => [key, text(value)])),
            Query: Fields.Query.map((row) => ({ ...row, Raw: text(row.Raw) })),
            Headers: Fields.Headers.map((row) => ({ ...row, Raw: text(row.Raw) })),
          },
    Payload:
      Payload === null
        ? null
        : {
            ...Payload,
            Query: text(Payload.Query),
            Operation: text(Payload.Operation),
            Variables: Payload.Variables === "" ? "" : text(Payload.Variables),
            Form: Payload.Form.map(field),
            Multipart: Payload.Multipart.map(field),
          },
  };
}

export const reference = (name: string): string => `{{${name}}}`;

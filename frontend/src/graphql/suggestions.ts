// Suggestions at the cursor, their insertion, validation and the operation
// names a query defines.
import { Kind, parse, validate } from "graphql";
import {
  type ContextTokenForCodeMirror,
  GraphQLDocumentMode,
  Position,
  getAutocompleteSuggestions,
  getTokenAtPosition,
} from "graphql-language-service";
import { type GraphSchema, namedType } from "./schema";

export interface Suggestion {
  name: string;
  // What is inserted.
  text: string;
  description: string;
  detail: string;
  args: string[];
}

export interface Cursor {
  start: number;
  end: number;
}

export interface Edit {
  text: string;
  cursor: number;
}

export const TOKEN_LIMIT = 10_000;

// The longest run of name characters that starts a name and ends at `at`.
export function wordBefore(text: string, at: number): string {
  return /[A-Za-z_][A-Za-z0-9_]*$/.exec(text.slice(0, at))?.[0] ?? "";
}

function positionOf(text: string, at: number) {
  const before = text.slice(0, at);
  const lineStart = before.lastIndexOf("\n") + 1;
  let line = 0;
  for (let index = before.indexOf("\n"); index >= 0; index = before.indexOf("\n", index + 1)) line++;
  return { line, character: at - lineStart };
}

function atCursor(schema: NonNullable<GraphSchema["client"]>, query: string, at: number): Suggestion[] {
  const { line, character } = positionOf(query, at);
  const position = new Position(line, character);
  try {
    // The token needs only the text up to the end of the cursor's line; the
    // whole text still gives the fragments.
    const lineEnd = query.indexOf("\n", at);
    const token = getTokenAtPosition(
      lineEnd < 0 ? query : query.slice(0, lineEnd),
      position,
      1,
    ) as ContextTokenForCodeMirror;
    const options = { mode: GraphQLDocumentMode.EXECUTABLE };
    return getAutocompleteSuggestions(schema, query, position, token, undefined, options).map((item) => {
      const insert = item.insertText ?? "";
      const documentation = typeof item.documentation === "string" ? item.documentation : "";
      return {
        name: item.label,
        text: insert.endsWith(": ") ? insert : item.label,
        description: documentation,
        detail: item.detail ?? item.labelDetails?.detail?.trim() ?? "",
        args: [],
      };
    });
  } catch {
    return [];
  }
}

// `selected` is a type name, or "" for the cursor's own context.
export function suggestionsFor(schema: GraphSchema, selected: string, query: string, at: number): Suggestion[] {
  if (schema.client !== null && selected === "") return atCursor(schema.client, query, at);
  const type = schema.types.find((entry) => entry.name === selected) ?? schema.types[0];
  const word = wordBefore(query, at).toLowerCase();
  return type.fields
    .filter((field) => field.name.toLowerCase().startsWith(word))
    .map((field) => ({
      name: field.name,
      text: field.name,
      description: field.description ?? "",
      detail: namedType(field.type),
      args: field.args.map((arg) => arg.name),
    }));
}

export function suggestionLabel(suggestion: Suggestion): string {
  const args = suggestion.args.length > 0 ? `(${suggestion.args.join(", ")})` : "";
  return suggestion.name + args + (suggestion.detail !== "" ? ` → ${suggestion.detail}` : "");
}

export const suggestionTitle = (suggestion: Suggestion): string =>
  [suggestion.description, suggestion.detail].filter((part) => part !== "").join(" · ");

// The word before the selection and the selection itself give way to the
// suggestion; an argument's ": " is not doubled before an existing colon.
export function insertSuggestion(query: string, cursor: Cursor, text: string): Edit {
  const from = cursor.start - wordBefore(query, cursor.start).length;
  const after = query.slice(cursor.end);
  const inserted = text.endsWith(": ") && /^\s*:/.test(after) ? text.slice(0, -2) : text;
  return { text: query.slice(0, from) + inserted + after, cursor: from + inserted.length };
}

// What Tab inserts, if anything.
export function tabSuggestion(suggestions: Suggestion[], query: string, at: number): Suggestion | null {
  const word = wordBefore(query, at);
  return suggestions.length === 1 && word !== "" && suggestions[0].name !== word ? suggestions[0] : null;
}

export function operationNames(query: string): string[] {
  try {
    return parse(query, { maxTokens: TOKEN_LIMIT }).definitions.flatMap((definition) =>
      definition.kind === Kind.OPERATION_DEFINITION && definition.name ? [definition.name.value] : [],
    );
  } catch {
    return [];
  }
}

export function validationMessage(schema: NonNullable<GraphSchema["client"]>, query: string): string {
  let errors;
  try {
    errors = validate(schema, parse(query, { maxTokens: TOKEN_LIMIT }));
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
  if (errors.length === 0) return "Valid query";
  const [first] = errors;
  const location = first.locations?.[0];
  return location ? `Line ${location.line}, column ${location.column} · ${first.message}` : first.message;
}

// The Body section in GraphQL mode: the query with suggestions from a loaded
// schema and validation against it, the operation name and the variables;
// and the section row's schema buttons.
import { type KeyboardEvent, memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Payload } from "../bridge";
import {
  type Cursor,
  type GraphSchema,
  SCHEMA_FILE_LIMIT,
  SCHEMA_FILE_TYPES,
  type Suggestion,
  insertSuggestion,
  operationNames,
  readSchema,
  suggestionLabel,
  suggestionTitle,
  suggestionsFor,
  tabSuggestion,
  validationMessage,
} from "../graphql";
import { changeTab, useTab } from "../tabs";
import { graphqlSchema } from "./state";
import { useWorkbench } from "./context";

interface TypeSelectProps {
  schema: GraphSchema;
  value: string;
  onChange: (name: string) => void;
}

// Thousands of types take the browser about 100 ms to build as options: the
// bar is painted first with the selected one, the whole list just after; and
// key presses in the query do not render the list again.
const TypeSelect = memo(function TypeSelect({ schema, value, onChange }: TypeSelectProps) {
  const [listed, setListed] = useState<GraphSchema | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setListed(schema), 0);
    return () => clearTimeout(timer);
  }, [schema]);
  const whole = listed === schema;
  const types = whole ? schema.types : schema.types.filter((type) => type.name === value);
  // A new element takes its options in one piece; a live one, one at a time.
  return (
    <select key={String(whole)} aria-label="Schema type" value={value} onChange={(e) => onChange(e.target.value)}>
      {schema.client !== null && <option value="">At cursor</option>}
      {types.map((type) => (
        <option key={type.name} value={type.name}>
          {type.name}
        </option>
      ))}
    </select>
  );
});

interface SuggestionsProps {
  suggestions: Suggestion[];
  sending: boolean;
  onInsert: (suggestion: Suggestion) => void;
}

const Suggestions = memo(function Suggestions({ suggestions, sending, onInsert }: SuggestionsProps) {
  if (suggestions.length === 0) return <span className="note">No suggestions</span>;
  return (
    <>
      {suggestions.map((suggestion, index) => (
        <button
          key={`${index}:${suggestion.name}`}
          className="suggestion code"
          title={suggestionTitle(suggestion)}
          disabled={sending}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onInsert(suggestion)}
        >
          {suggestionLabel(suggestion)}
        </button>
      ))}
    </>
  );
});

interface Props {
  payload: Payload;
  setPayload: (change: Partial<Payload>) => void;
}

export function GraphQLBody({ payload, setPayload }: Props) {
  const { id, panels } = useWorkbench();
  const schema = graphqlSchema.use(id, (loaded) => loaded.schema);
  const sending = useTab(id, (tab) => tab.sending);
  const query = payload.Query;
  const [cursor, setCursor] = useState<Cursor>({ start: query.length, end: query.length });
  const [chosenType, setChosenType] = useState("");
  const [message, setMessage] = useState("");
  const area = useRef<HTMLTextAreaElement>(null);
  const placed = useRef<number | null>(null);

  // The cursor goes after an inserted suggestion once the text is in place.
  useLayoutEffect(() => {
    if (placed.current === null || area.current === null) return;
    area.current.setSelectionRange(placed.current, placed.current);
    placed.current = null;
  });

  const selected = schema?.types.some((type) => type.name === chosenType) ? chosenType : "";
  const at = Math.min(cursor.start, query.length);
  const suggestions = useMemo(
    () => (schema === null ? [] : suggestionsFor(schema, selected, query, at)),
    [schema, selected, query, at],
  );
  const operations = useMemo(() => operationNames(query), [query]);
  // One insert for the suggestion buttons, acting on the text as it is now.
  const latest = useRef({ query, cursor, setPayload });
  latest.current = { query, cursor, setPayload };
  const insert = useMemo(
    () => (suggestion: Suggestion) => {
      const edit = insertSuggestion(latest.current.query, latest.current.cursor, suggestion.text);
      placed.current = edit.cursor;
      setCursor({ start: edit.cursor, end: edit.cursor });
      setMessage("");
      latest.current.setPayload({ Query: edit.text });
      area.current?.focus();
    },
    [],
  );

  const track = () => {
    const element = area.current;
    if (element) setCursor({ start: element.selectionStart, end: element.selectionEnd });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    const only = tabSuggestion(suggestions, query, at);
    if (only === null || sending) return;
    event.preventDefault();
    insert(only);
  };

  const typeValue = schema === null ? "" : schema.client !== null ? selected : selected || schema.types[0].name;
  return (
    <div className="graphql-body" data-layout={panels.layout === "side" ? "rows" : "columns"}>
      <div className="graphql-query">
        <label className="field grow">
          Query or mutation
          <textarea
            ref={area}
            className="code"
            spellCheck={false}
            placeholder="query Viewer { viewer { id } }"
            value={query}
            onChange={(e) => {
              setCursor({ start: e.target.selectionStart, end: e.target.selectionEnd });
              setPayload({ Query: e.target.value });
            }}
            onSelect={track}
            onKeyDown={onKeyDown}
          />
        </label>
        {schema !== null && (
          <div className="schema-bar" aria-label="Schema">
            <TypeSelect schema={schema} value={typeValue} onChange={setChosenType} />
            {schema.client !== null && (
              <button
                className="text-button"
                disabled={sending}
                onClick={() => setMessage(validationMessage(schema.client!, query))}
              >
                Validate
              </button>
            )}
            {message !== "" && (
              <button className="text-button schema-message" title={message} onClick={() => setMessage("")}>
                <span>{`${message} ×`}</span>
              </button>
            )}
            <Suggestions suggestions={suggestions} sending={sending} onInsert={insert} />
          </div>
        )}
      </div>
      <div className="graphql-side">
        <label className="field">
          Operation name
          <input
            className="code"
            placeholder="Operation name (optional)"
            spellCheck={false}
            autoComplete="off"
            list={`graphql-operations-${id}`}
            value={payload.Operation}
            onChange={(e) => setPayload({ Operation: e.target.value })}
          />
          <datalist id={`graphql-operations-${id}`}>
            {operations.map((name) => (
              <option key={name} value={name} />
            ))}
          </datalist>
        </label>
        <label className="field grow">
          Variables · JSON
          <textarea
            className="code"
            spellCheck={false}
            placeholder="{}"
            value={payload.Variables}
            onChange={(e) => setPayload({ Variables: e.target.value })}
          />
        </label>
      </div>
    </div>
  );
}

// "From file…" and "Load schema" / "Refresh schema" in the section row.
export function SchemaTools() {
  const { id, send } = useWorkbench();
  const sending = useTab(id, (tab) => tab.sending);
  const url = useTab(id, (tab) => tab.draft.URL);
  const loaded = graphqlSchema.use(id, (held) => held.schema !== null);
  const chooser = useRef<HTMLInputElement>(null);

  const read = (file: File) => {
    if (file.size > SCHEMA_FILE_LIMIT) {
      changeTab(id, { error: "Schema exceeds 8 MiB." });
      return;
    }
    file.text().then(
      (text) => {
        const result = readSchema(text, true);
        if ("error" in result) {
          changeTab(id, { error: result.error });
        } else {
          graphqlSchema.change(id, { schema: result.schema });
          changeTab(id, { error: "" });
        }
      },
      () => changeTab(id, { error: "The schema file could not be read." }),
    );
  };

  return (
    <>
      <input
        ref={chooser}
        type="file"
        hidden
        aria-label="Local GraphQL schema"
        accept={SCHEMA_FILE_TYPES}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) read(file);
        }}
      />
      <button
        className="text-button"
        title="Open local GraphQL SDL or introspection JSON"
        disabled={sending}
        onClick={() => chooser.current?.click()}
      >
        From file…
      </button>
      <button
        className="text-button"
        title="Send a schema introspection POST to the current URL using the selected credentials"
        disabled={sending || url.trim() === ""}
        onClick={() => send(true)}
      >
        {loaded ? "Refresh schema" : "Load schema"}
      </button>
    </>
  );
}

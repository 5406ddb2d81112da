// "Import library": a file or pasted export, previewed as a plan before it
// is stored.
import { type UIEvent, useState } from "react";
import { type ImportPlan, type Request, type Service, errorText } from "../bridge";
import { isSensitiveName } from "../environments";
import { Dialog } from "../shared";
import { showSaved } from "../library";

// What the sources other than JSON exports take, in the note and the text area.
const SOURCE_NOTES: Record<string, string> = {
  OpenAPI: "Choose an OpenAPI 3 description in JSON or YAML, or paste one.",
  HAR: "Choose a HAR file that a browser saved, or paste its text.",
};
const PLACEHOLDERS: Record<string, string> = { OpenAPI: "Paste JSON or YAML", HAR: "Paste a HAR log" };

const SOURCES: [string, string][] = [
  ["HTTPie", "HTTPie v1"],
  ["Postman", "Postman collection or environment"],
  ["Insomnia", "Insomnia v4"],
  ["Vantrel", "Vantrel backup"],
  ["OpenAPI", "OpenAPI 3 (JSON or YAML)"],
  ["HAR", "HAR 1.2 (browser network log)"],
];
// The files each source is chosen from; JSON unless it says otherwise
// (Insomnia's v5 collections are YAML).
const YAML_FILES = ".json,.yaml,.yml,application/json,application/yaml";
const FILES: Record<string, string> = {
  Insomnia: YAML_FILES,
  OpenAPI: YAML_FILES,
  HAR: ".har,.json,application/json",
};
// Items shown at first, and added each time the list is scrolled near its end.
const PAGE = 100;

const masked = (values: Record<string, string>) =>
  JSON.stringify(
    Object.fromEntries(Object.entries(values).map(([key, value]) => [key, isSensitiveName(key) ? "••••" : value])),
    null,
    2,
  );

function requestText(request: Request): string {
  const parts = [request.URL, request.Headers, request.Body];
  if (request.Payload !== null) parts.push(JSON.stringify(request.Payload, null, 2));
  if (request.Fields !== null) parts.push(JSON.stringify(request.Fields, null, 2));
  return parts.join("\n");
}

// A collapsible item whose content is made only once it is opened.
function Item({ title, content }: { title: string; content: () => string }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="plan-item" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{title}</summary>
      {open && <pre>{content()}</pre>}
    </details>
  );
}

function Preview({ plan }: { plan: ImportPlan }) {
  const [shown, setShown] = useState(PAGE);
  const more = (event: UIEvent<HTMLDivElement>) => {
    const list = event.currentTarget;
    if (list.scrollTop + list.clientHeight > list.scrollHeight - 400) setShown((count) => count + 2 * PAGE);
  };
  const environments = Math.max(0, shown - plan.Requests.length);
  return (
    <>
      <p>
        {plan.Requests.length} requests and {plan.Environments.length} environments. Existing items will be preserved.
      </p>
      <p className="note">
        Reselect files after import. Review URLs, bodies and variables for secrets before saving to plain text. Set up
        authentication again after import.
      </p>
      {plan.Warnings.map((warning, at) => (
        <p key={at} className="error">
          {warning}
        </p>
      ))}
      <div className="plan-list" onScroll={more}>
        {plan.Requests.slice(0, shown).map((request, at) => (
          <Item key={at} title={`${request.Method} ${request.Name}`} content={() => requestText(request)} />
        ))}
        {plan.Environments.slice(0, environments).map((environment, at) => (
          <Item key={`e${at}`} title={environment.Name} content={() => masked(environment.Values)} />
        ))}
      </div>
    </>
  );
}

interface Props {
  id: number;
  service: Service;
  // Reads the library and the tab's environments again.
  reload: () => void;
  onClose: () => void;
}

export function ImportDialog({ id, service, reload, onClose }: Props) {
  const [text, setText] = useState("");
  const [source, setSource] = useState("HTTPie");
  const [prefix, setPrefix] = useState("HTTPie");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const empty = plan !== null && plan.Requests.length === 0 && plan.Environments.length === 0;

  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      if (plan === null) {
        setPlan(await service.PreviewImport(text, prefix, source));
      } else {
        await service.ImportHTTPie(plan);
        reload();
        showSaved(id);
        onClose();
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const back = plan !== null && (
    <button type="button" className="text-button" onClick={() => setPlan(null)}>
      Back
    </button>
  );
  return (
    <Dialog
      title="Import library"
      primary={plan === null ? "Preview" : "Import"}
      disabled={busy || text.trim() === "" || empty}
      onCancel={onClose}
      onSubmit={() => void submit()}
      after={back}
      wide
    >
      {plan !== null ? (
        <Preview plan={plan} />
      ) : (
        <>
          <label className="field">
            Source
            <select
              autoFocus
              aria-label="Import source"
              value={source}
              onChange={(e) => {
                setSource(e.target.value);
                setPrefix(e.target.value);
                setError("");
              }}
            >
              {SOURCES.map(([value, entry]) => (
                <option key={value} value={value}>
                  {entry}
                </option>
              ))}
            </select>
          </label>
          <p className="note">
            {SOURCE_NOTES[source] ?? "Choose a JSON file or paste an export."} Review the preview before importing.
            Duplicates receive new names.
          </p>
          {source !== "Vantrel" && (
            <input aria-label="Collection prefix" value={prefix} onChange={(e) => setPrefix(e.target.value)} />
          )}
          <input
            type="file"
            aria-label="Import file"
            accept={FILES[source] ?? ".json,application/json"}
            onChange={(e) => void e.target.files?.[0]?.text().then(setText)}
          />
          <textarea
            className="code import-text"
            placeholder={PLACEHOLDERS[source] ?? "Paste JSON"}
            spellCheck={false}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </>
      )}
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}

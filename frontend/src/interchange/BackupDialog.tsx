// "Back up library": a selection of requests and environments saved as a
// backup or an HTTPie workspace through the save dialog, or copied.
import { useState } from "react";
import { type Environment, type Request, type Service, errorText } from "../bridge";
import { Dialog, announce } from "../shared";

interface Props {
  service: Service;
  saved: Request[];
  environments: Environment[];
  defaults: string;
  onClose: () => void;
}

const NOTES = {
  httpie:
    "Only active bodies are included. Top-level requests become drafts. Nested paths become names. Auth helpers, notes and transport settings are omitted. Check URLs, field values and bodies for private data before sharing.",
  vantrel:
    "Selected items are exported as plain-text JSON, including hidden values, filenames and inactive drafts. Files, Auth credentials, history and unsaved tabs are excluded.",
};

export function BackupDialog({ service, saved, environments, defaults, onClose }: Props) {
  const every = () => new Set([...saved.map((r) => `r${r.ID}`), ...environments.map((e) => `e${e.Name}`)]);
  const [format, setFormat] = useState<"vantrel" | "httpie">("vantrel");
  const [selected, setSelected] = useState<ReadonlySet<string>>(every);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const collections = [...new Set(saved.filter((r) => r.Name.includes("/")).map((r) => r.Name.split("/")[0]))];
  const toggle = (key: string, on: boolean) =>
    setSelected((was) => {
      const next = new Set(was);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const run = async (copy: boolean) => {
    setBusy(true);
    setError("");
    try {
      const ids = saved.filter((r) => selected.has(`r${r.ID}`)).map((r) => r.ID);
      const names = environments.filter((e) => selected.has(`e${e.Name}`)).map((e) => e.Name);
      const text = await service.ExportSelection(ids, names, copy, format === "httpie", defaults);
      if (text === "") return;
      if (copy) await navigator.clipboard.writeText(text);
      onClose();
      announce(copy ? "Backup copied to the clipboard" : "Backup saved");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const copyButton = (
    <button type="button" className="text-button" disabled={busy || selected.size === 0} onClick={() => void run(true)}>
      Copy JSON
    </button>
  );
  return (
    <Dialog
      title="Back up library"
      primary="Save backup…"
      disabled={busy || selected.size === 0}
      onCancel={onClose}
      onSubmit={() => void run(false)}
      extra={<span className="selected-count">{selected.size} selected</span>}
      after={copyButton}
      wide
      busy={busy}
    >
      <select
        autoFocus
        aria-label="Export format"
        value={format}
        onChange={(e) => setFormat(e.target.value as typeof format)}
      >
        <option value="vantrel">Vantrel backup</option>
        <option value="httpie">HTTPie v1 workspace</option>
      </select>
      <p className="note">{NOTES[format]}</p>
      <div className="row">
        <button type="button" className="text-button" onClick={() => setSelected(every())}>
          All
        </button>
        <button type="button" className="text-button" onClick={() => setSelected(new Set())}>
          None
        </button>
        {collections.length > 0 && (
          <select
            aria-label="Add collection"
            value=""
            onChange={(e) => {
              const prefix = `${e.target.value}/`;
              setSelected(
                (was) => new Set([...was, ...saved.filter((r) => r.Name.startsWith(prefix)).map((r) => `r${r.ID}`)]),
              );
            }}
          >
            <option value="" disabled>
              Add collection…
            </option>
            {collections.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        )}
      </div>
      <div className="backup-list">
        {saved.map((request) => (
          <label key={request.ID} className="check">
            <input
              type="checkbox"
              checked={selected.has(`r${request.ID}`)}
              onChange={(e) => toggle(`r${request.ID}`, e.target.checked)}
            />
            {request.Name}
          </label>
        ))}
        {environments.map((environment) => (
          <label key={environment.Name} className="check">
            <input
              type="checkbox"
              checked={selected.has(`e${environment.Name}`)}
              onChange={(e) => toggle(`e${environment.Name}`, e.target.checked)}
            />
            Environment · {environment.Name}
          </label>
        ))}
      </div>
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}

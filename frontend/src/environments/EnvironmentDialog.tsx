// The environment dialog: name, production mark, space defaults and the
// variables as rows or JSON; saving, replacing and deleting.
import { useState } from "react";
import { type Environment, type Service, emptyEnvironment, errorText } from "../bridge";
import { Dialog } from "../shared";
import { VariableRows } from "./VariableRows";
import "./environments.css";
import { type VariableRow, jsonValues, matchesProduction, rowValues, rowsOf } from "./variables";

// The defaults entry that names the environment being edited.
const THIS_ONE = "\u0000this";

export interface EnvironmentSettings {
  service: Service;
  environments: Environment[];
  selected: string;
  production: string[];
  setProduction: (marks: string[]) => void;
  defaults: string;
  setDefaults: (name: string) => void;
  // Selects an environment in the tab and reloads the list.
  select: (name: string) => Promise<void>;
}

export function EnvironmentDialog({ settings, onClose }: { settings: EnvironmentSettings; onClose: () => void }) {
  const { service, environments, production, defaults } = settings;
  const edited = environments.find((environment) => environment.Name === settings.selected) ?? emptyEnvironment();
  const [name, setName] = useState(edited.Name);
  const [marked, setMarked] = useState(production.includes(edited.Name));
  const [chosenDefaults, setChosenDefaults] = useState(defaults);
  const [rows, setRows] = useState<VariableRow[]>(() => rowsOf(edited.Values));
  const [json, setJson] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState("");
  const trimmed = name.trim();
  const pattern = matchesProduction(trimmed);
  const exists = environments.some((environment) => environment.Name === trimmed);

  const toggleJson = () => {
    try {
      if (json === null) setJson(JSON.stringify(rowValues(rows), null, 2));
      else {
        setRows(rowsOf(jsonValues(json)).map((row) => ({ ...row, hidden: true })));
        setJson(null);
      }
      setError("");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const submit = async () => {
    try {
      if (deleting) {
        await service.DeleteEnvironment(edited.Name);
        settings.setProduction(production.filter((mark) => mark !== edited.Name));
        if (defaults === edited.Name) settings.setDefaults("");
        await settings.select("");
      } else {
        const values = json === null ? rowValues(rows) : jsonValues(json);
        await service.SaveEnvironment({ Name: trimmed, Values: values });
        const others = production.filter((mark) => mark !== trimmed);
        settings.setProduction(marked ? [...others, trimmed] : others);
        settings.setDefaults(chosenDefaults === THIS_ONE ? trimmed : chosenDefaults);
        await settings.select(trimmed);
      }
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  if (deleting) {
    return (
      <Dialog title={`Delete ${edited.Name}?`} primary="Delete" disabled={false} onCancel={onClose} onSubmit={submit}>
        {error && <p className="error">{error}</p>}
      </Dialog>
    );
  }
  const remove = edited.Name !== "" && (
    <button type="button" className="text-button" onClick={() => setDeleting(true)}>
      Delete
    </button>
  );
  return (
    <Dialog
      wide
      title="Environment variables"
      primary={exists ? "Replace" : "Save"}
      disabled={trimmed === ""}
      onCancel={onClose}
      onSubmit={submit}
      extra={remove}
    >
      <input
        autoFocus
        aria-label="Environment name"
        placeholder="Local"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <p className="note">
        Use <code>{"{{base_url}}"}</code> in URLs, headers or bodies. Values are saved as plain text. Store tokens
        separately under Auth.
      </p>
      <label className="check">
        <input
          type="checkbox"
          checked={marked || pattern}
          disabled={pattern}
          onChange={(e) => setMarked(e.target.checked)}
        />
        Production · confirm writes before sending
      </label>
      <label className="field">
        Space defaults
        <select aria-label="Space defaults" value={chosenDefaults} onChange={(e) => setChosenDefaults(e.target.value)}>
          <option value="">None</option>
          {environments.map((environment) => (
            <option key={environment.Name} value={environment.Name}>
              {environment.Name}
            </option>
          ))}
          {trimmed !== "" && !exists && <option value={THIS_ONE}>Use this environment</option>}
        </select>
      </label>
      <p className="note">Named environments inherit missing values. No environment stays empty.</p>
      {json === null ? (
        <VariableRows rows={rows} onChange={setRows} />
      ) : (
        <textarea
          className="code variables-json"
          aria-label="Variables JSON"
          spellCheck={false}
          value={json}
          onChange={(e) => setJson(e.target.value)}
        />
      )}
      <button type="button" className="text-button" onClick={toggleJson}>
        {json === null ? "Reveal JSON" : "Edit rows"}
      </button>
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}

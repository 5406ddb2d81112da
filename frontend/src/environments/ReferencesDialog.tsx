// The references dialog: copy a variable's reference, inline or escape it in
// the draft, or rename it across the space.
import { useState } from "react";
import { type Environment, type Service, errorText } from "../bridge";
import { Dialog, announce } from "../shared";
import { changeHistory, changeTab, freshAuthentication, spaceOf, tabOf, useStore } from "../tabs";
import { isSensitiveName, offeredNames, reference, rewriteRequest } from "./variables";

interface Props {
  id: number;
  service: Service;
  environments: Environment[];
  effective: Environment;
  // Reloads the environments of every open tab of the space and the library.
  reload: () => void;
  onClose: () => void;
}

// Rewrites every open draft and original of the space, and its history.
function renameEverywhere(space: string, from: string, to: string) {
  const replacement = reference(to);
  for (const tab of Object.values(useStore.getState().tabs)) {
    if (tab.space !== space) continue;
    changeTab(tab.id, (now) => ({
      ...freshAuthentication(now),
      draft: rewriteRequest(now.draft, from, replacement),
      original: rewriteRequest(now.original, from, replacement),
    }));
  }
  changeHistory(space, (entries) =>
    entries.map((entry) => ({ ...rewriteRequest(entry, from, replacement), sentAt: entry.sentAt })),
  );
}

export function ReferencesDialog({ id, service, environments, effective, reload, onClose }: Props) {
  const names = offeredNames(environments);
  const [name, setName] = useState(names[0] ?? "");
  const [renamed, setRenamed] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const definedIn = environments.filter((environment) => Object.hasOwn(environment.Values, name));
  const canInline = Object.hasOwn(effective.Values, name) && !isSensitiveName(name);

  const rewriteDraft = (replacement: string) => {
    changeTab(id, (tab) => ({ ...freshAuthentication(tab), draft: rewriteRequest(tab.draft, name, replacement) }));
    onClose();
  };
  const rename = () => {
    const space = tabOf(id)?.space ?? "";
    setWorking(true);
    service.RenameVariable(name, renamed.trim()).then(
      () => {
        if (spaceOf(space)) renameEverywhere(space, name, renamed.trim());
        reload();
        onClose();
        announce(`Renamed ${name} to ${renamed.trim()} across this space`);
      },
      (failure) => {
        setError(errorText(failure));
        setWorking(false);
      },
    );
  };

  return (
    <Dialog
      wide
      title="Variable references"
      primary={names.length > 0 ? "Rename across space" : undefined}
      disabled={working || name === "" || renamed.trim() === ""}
      onCancel={onClose}
      onSubmit={rename}
    >
      {names.length === 0 ? (
        <p className="note">Create a variable under Variables first.</p>
      ) : (
        <>
          <select
            aria-label="Variable reference"
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setError("");
            }}
          >
            {names.map((offered) => (
              <option key={offered} value={offered}>
                {offered}
              </option>
            ))}
          </select>
          <p className="note">
            Defined in {definedIn.map((environment) => environment.Name).join(", ")}. Copy the reference or change its
            uses in the current draft. Inlining writes the literal value into the draft and may expose it in recovery or
            exports.
          </p>
          <div className="row">
            <button
              type="button"
              className="text-button"
              onClick={() =>
                navigator.clipboard.writeText(reference(name)).catch((failure) => setError(errorText(failure)))
              }
            >
              Copy reference
            </button>
            <button
              type="button"
              className="text-button"
              disabled={!canInline}
              onClick={() => rewriteDraft(effective.Values[name])}
            >
              Inline in draft
            </button>
            <button type="button" className="text-button" onClick={() => rewriteDraft(`\\${reference(name)}`)}>
              Escape in draft
            </button>
          </div>
          <input
            aria-label="New variable name"
            placeholder="New name across this space"
            spellCheck={false}
            value={renamed}
            onChange={(e) => setRenamed(e.target.value)}
          />
          <p className="note">
            Rename updates all saved requests, open drafts and environment definitions in this space. Escaped references
            and Keychain items stay unchanged.
          </p>
          {error && <p className="error">{error}</p>}
        </>
      )}
    </Dialog>
  );
}

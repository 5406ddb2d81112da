// Named secrets for header values, kept in the keychain per origin and
// environment; only their placeholders are saved in requests.
import { useState } from "react";
import { type Environment, type Request, type Service, errorText } from "../bridge";
import { Dialog } from "../shared";
import { reference } from "./variables";
import "./environments.css";

interface Props {
  service: Service;
  draft: Request;
  environment: Environment;
  onClose: () => void;
}

export function KeychainDialog({ service, draft, environment, onClose }: Props) {
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [working, setWorking] = useState(false);
  const [status, setStatus] = useState("");
  const run = (remove: boolean) => {
    setWorking(true);
    service.SetVariable(draft, environment, name, remove ? "" : value, remove).then(
      () => {
        setValue("");
        setStatus(remove ? "Removed from Keychain" : "Saved in Keychain");
        setWorking(false);
      },
      (failure) => {
        setStatus(errorText(failure));
        setWorking(false);
      },
    );
  };
  const remove = (
    <button type="button" className="text-button" disabled={working || name === ""} onClick={() => run(true)}>
      Remove
    </button>
  );
  return (
    <Dialog
      title="Keychain variables"
      primary="Save or replace"
      disabled={working || name === "" || value === ""}
      onCancel={onClose}
      onSubmit={() => run(false)}
      cancel="Done"
      after={remove}
    >
      <p className="note">
        Use a named secret in a header value, for example <code>{reference(`vault.${name || "token"}`)}</code>. The name
        is scoped to the current origin and {environment.Name || "No environment"}.
      </p>
      <input
        autoFocus
        aria-label="Secret name"
        placeholder="Variable name"
        spellCheck={false}
        value={name}
        onChange={(e) => {
          setName(e.target.value);
          setStatus("");
        }}
      />
      <input
        aria-label="Secret value"
        type="password"
        placeholder="Secret value"
        autoComplete="new-password"
        value={value}
        onChange={(e) => setValue(e.target.value)}
      />
      <p className="note">Enable Keychain under Headers before sending. Only placeholders are saved in the request.</p>
      <p className="status" role="status">
        {status}
      </p>
    </Dialog>
  );
}

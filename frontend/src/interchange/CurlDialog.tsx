// "Import cURL": one command opened as a draft in a new tab, not sent.
import { useState } from "react";
import { type Service, errorText } from "../bridge";
import { Dialog } from "../shared";
import { openTab, tabOf } from "../tabs";

interface Props {
  id: number;
  service: Service;
  initial: string;
  onClose: () => void;
}

export function CurlDialog({ id, service, initial, onClose }: Props) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState("");
  // The command's credentials go to the new tab only, as typed ones do.
  const open = () =>
    Promise.all([service.ParseCurl(text), service.ParseCurlAuthentication(text)]).then(
      ([request, authentication]) => {
        const tab = tabOf(id);
        if (tab) {
          openTab(tab.space, request, tab.privateTab, authentication.Mode === "none" ? undefined : authentication);
        }
        onClose();
      },
      (failure) => setError(errorText(failure)),
    );
  return (
    <Dialog title="Import cURL" primary="Open draft" disabled={text.trim() === ""} onCancel={onClose} onSubmit={open}>
      <p className="note">
        Paste one command. Vantrel opens it in a new tab without sending it. Remove credentials before saving. Reselect
        referenced files manually.
      </p>
      <textarea
        autoFocus
        aria-label="cURL command"
        className="code import-text"
        placeholder="curl https://api.example.com/v1/users -H 'Accept: application/json'"
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}

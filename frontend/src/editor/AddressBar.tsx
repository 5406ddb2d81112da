// The method, the URL with its variable completions, and Send or Cancel.
import { Send, Square } from "lucide-react";
import { type RefObject, memo } from "react";
import { isMac, keyHint } from "../shared";
import { runCommand, useTab } from "../tabs";
import { editMethod, editURL } from "./actions";
import { useWorkbench } from "./context";
import { METHODS, urlCompletions } from "./request";

function Completions({ completions, pick }: { completions: string[]; pick: (url: string) => void }) {
  return (
    <ul className="completions" role="listbox" aria-label="Variables">
      {completions.map((completion) => (
        <li
          key={completion}
          role="option"
          aria-selected={false}
          onMouseDown={(e) => {
            e.preventDefault();
            pick(completion);
          }}
        >
          {completion}
        </li>
      ))}
    </ul>
  );
}

export const AddressBar = memo(function AddressBar({ urlRef }: { urlRef: RefObject<HTMLInputElement> }) {
  const { id, effective, send, cancel } = useWorkbench();
  const method = useTab(id, (tab) => tab.draft.Method);
  const url = useTab(id, (tab) => tab.draft.URL);
  const sending = useTab(id, (tab) => tab.sending);
  const completions = urlCompletions(url, effective.Values);
  const pick = (next: string) => editURL(id, next);
  return (
    <div className="address-bar">
      <input
        className="method code"
        aria-label="Method"
        list="request-methods"
        spellCheck={false}
        value={method}
        onChange={(e) => editMethod(id, e.target.value)}
      />
      <datalist id="request-methods">
        {METHODS.map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>
      <div className="url-field">
        <input
          ref={urlRef}
          className="code"
          aria-label="Request URL"
          placeholder="https://api.example.com/v1/users"
          spellCheck={false}
          autoComplete="off"
          value={url}
          onChange={(e) => pick(e.target.value)}
          onPaste={(e) => {
            // A pasted curl command opens the import dialog instead.
            const pasted = e.clipboardData.getData("text");
            if (!/^curl\s/.test(pasted.trim())) return;
            e.preventDefault();
            runCommand("openInterchange", id, "Curl", pasted);
          }}
          onKeyDown={(e) => {
            if (e.key === "Tab" && completions.length === 1) {
              e.preventDefault();
              pick(completions[0]);
            } else if (e.key === "Enter" && !(isMac ? e.metaKey : e.ctrlKey) && completions.length === 0) {
              e.preventDefault();
              send();
            }
          }}
        />
        {completions.length > 0 && <Completions completions={completions} pick={pick} />}
      </div>
      {sending ? (
        <button className="primary" onClick={cancel}>
          <Square size={13} aria-hidden /> Cancel
        </button>
      ) : (
        <button className="primary" onClick={() => send()} title={keyHint("⌘↵")}>
          <Send size={13} aria-hidden /> Send <kbd aria-hidden>{keyHint("⌘↵")}</kbd>
        </button>
      )}
    </div>
  );
});

// A WebSocket's messages: the log both ways (the newest first; binary as
// hex; JSON pretty on demand), and while it is open, the composer, ping and
// close; once closed, how it ended.
import { ArrowDown, ArrowUp, FileUp, Send, X } from "lucide-react";
import { useMemo, useState } from "react";
import type { SocketEnd, SocketMessage } from "../bridge";
import { prettyJSON } from "../shared";
import { plural } from "./views";

const SHOWN = 200;

export interface SocketLog {
  total: number;
  messages: SocketMessage[];
  open: boolean;
}

// What the composer sends with: each resolves once the message is queued.
export interface SocketActions {
  send: (kind: string, text: string) => Promise<void>;
  sendFile: () => Promise<void>;
  close: (code: number, reason: string) => Promise<void>;
}

function hex(base64: string): string {
  let bytes = "";
  try {
    bytes = atob(base64);
  } catch {
    return base64;
  }
  const pairs: string[] = [];
  for (let n = 0; n < bytes.length; n++) pairs.push(bytes.charCodeAt(n).toString(16).padStart(2, "0"));
  return pairs.join(" ");
}

function shownText(message: SocketMessage, pretty: boolean): string {
  if (message.Kind === "binary") return hex(message.Text);
  if (message.Kind === "ping" || message.Kind === "pong") return message.Text === "" ? "" : hex(message.Text);
  if (pretty && message.Kind === "text" && /^\s*[[{]/.test(message.Text) && !message.Cut) {
    return prettyJSON(message.Text);
  }
  return message.Text;
}

function MessageRow({ message, pretty }: { message: SocketMessage; pretty: boolean }) {
  const sent = message.Direction === "sent";
  const text = shownText(message, pretty);
  return (
    <li className={`event socket-message${message.Kind === "error" ? " error" : ""}`}>
      <span className="event-head">
        {sent ? <ArrowUp size={12} aria-label="Sent" /> : <ArrowDown size={12} aria-label="Received" />}
        <span className="note"> {message.Millis} ms </span>
        <strong>{message.Kind}</strong>
        {message.Kind !== "error" && <span className="note"> · {plural(message.Size, "byte")}</span>}
        {message.Cut && <span className="note"> · first 16 KiB shown</span>}
      </span>
      {text !== "" && <pre>{text}</pre>}
    </li>
  );
}

export const endText = (end: SocketEnd): string => {
  const code = end.Code === 1005 ? "without a code" : end.Code === 1006 ? "without a close" : `with ${end.Code}`;
  return `Closed ${code}${end.Reason !== "" ? `: ${end.Reason}` : ""}`;
};

function Composer({ actions, onError }: { actions: SocketActions; onError: (message: string) => void }) {
  const [kind, setKind] = useState("text");
  const [text, setText] = useState("");
  const [code, setCode] = useState("1000");
  const [reason, setReason] = useState("");
  const run = (work: Promise<void>, after?: () => void) => {
    onError("");
    work.then(after, (failure: unknown) => onError(failure instanceof Error ? failure.message : String(failure)));
  };
  const send = () => run(actions.send(kind, text), () => setText(""));
  return (
    <div className="socket-composer">
      <div className="filter-form">
        <select aria-label="Message kind" value={kind} onChange={(e) => setKind(e.target.value)}>
          <option value="text">Text</option>
          <option value="json">JSON</option>
          <option value="binary">Binary (Base64)</option>
        </select>
        <button className="text-button" disabled={text === ""} onClick={send}>
          <Send size={13} aria-hidden /> Send
        </button>
        <button className="text-button" onClick={() => run(actions.send("ping", ""))}>
          Ping
        </button>
        <button className="text-button" onClick={() => run(actions.sendFile())}>
          <FileUp size={13} aria-hidden /> Send file…
        </button>
      </div>
      <textarea
        className="code"
        aria-label="Message"
        placeholder={kind === "json" ? '{"type": "{{variable}}"}' : "Message"}
        spellCheck={false}
        rows={3}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && text !== "") {
            e.preventDefault();
            e.stopPropagation();
            send();
          }
        }}
      />
      <div className="filter-form">
        <input
          className="code close-code"
          aria-label="Close code"
          inputMode="numeric"
          value={code}
          onChange={(e) => setCode(e.target.value)}
        />
        <input
          aria-label="Close reason"
          placeholder="Reason"
          maxLength={123}
          value={reason}
          onChange={(e) => setReason(e.target.value)}
        />
        <button className="text-button" onClick={() => run(actions.close(Number(code), reason))}>
          <X size={13} aria-hidden /> Close
        </button>
      </div>
    </div>
  );
}

export function SocketView({
  log,
  end,
  actions,
  onError,
}: {
  log: SocketLog;
  end?: SocketEnd | null;
  actions?: SocketActions;
  onError: (message: string) => void;
}) {
  const [pretty, setPretty] = useState(false);
  const shown = useMemo(() => log.messages.slice(-SHOWN).reverse(), [log.messages]);
  // The log keeps the newest of them all.
  const dropped = log.total - log.messages.length;
  return (
    <div className="view-note events-view live-events socket-view">
      <div className="filter-form">
        <span className="note" role="status">
          {log.open ? "Connected · " : ""}
          {plural(log.total, "message")}
          {dropped > 0 ? ` · ${dropped.toLocaleString("en-US")} older ones dropped` : ""}
        </span>
        <label className="check">
          <input type="checkbox" checked={pretty} onChange={(e) => setPretty(e.target.checked)} />
          Pretty JSON
        </label>
      </div>
      {log.open && actions && <Composer actions={actions} onError={onError} />}
      {end && (
        <p className={end.Error !== "" ? "error" : "note"}>
          {endText(end)}
          {end.Error !== "" ? `. ${end.Error}` : ""}
        </p>
      )}
      {log.messages.length > SHOWN && <p className="note">The newest {SHOWN} are shown.</p>}
      <ul className="events" aria-label="Messages">
        {shown.map((message, n) => (
          <MessageRow key={log.total - n} message={message} pretty={pretty} />
        ))}
      </ul>
    </div>
  );
}

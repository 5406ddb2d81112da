// A WebSocket request's Messages section: the drafts saved with it, each
// sent with a click while the socket is open (a JSON one expanded like the
// URL), and sent in order when the request runs unattended.
import { Plus, Send } from "lucide-react";
import type { MessageDraft, Request } from "../bridge";
import { Mover, moved, withList } from "./Checks";

interface Props {
  request: Request;
  onChange: (request: Request) => void;
  // Sends a draft into the open socket; absent while none is open.
  send?: (draft: MessageDraft) => void;
}

export function MessagesSection({ request, onChange, send }: Props) {
  const drafts = request.Messages ?? [];
  const change = (next: MessageDraft[]) => onChange(withList(request, "Messages", next));
  return (
    <div className="section-body checks">
      <div className="section-title">
        <h3>Messages</h3>
        <button className="text-button" onClick={() => change([...drafts, { Kind: "text", Text: "" }])}>
          <Plus size={14} aria-hidden /> Add message
        </button>
      </div>
      <p className="note">
        {send
          ? "The socket is open: send a message as it stands, or compose one beside the log."
          : "Messages kept with the request, sent from here once it is connected; a run sends them in order."}
      </p>
      <div className="rows">
        {drafts.map((draft, index) => {
          const label = `Message ${index + 1}`;
          const edit = (part: Partial<MessageDraft>) =>
            change(drafts.map((old, at) => (at === index ? { ...old, ...part } : old)));
          return (
            <div className="row check-row message-row" key={index}>
              <select aria-label={`${label} kind`} value={draft.Kind} onChange={(e) => edit({ Kind: e.target.value })}>
                <option value="text">Text</option>
                <option value="json">JSON</option>
              </select>
              <textarea
                className="code"
                aria-label={label}
                spellCheck={false}
                rows={Math.min(6, Math.max(1, draft.Text.split("\n").length))}
                value={draft.Text}
                onChange={(e) => edit({ Text: e.target.value })}
              />
              {send && (
                <button className="text-button" disabled={draft.Text === ""} onClick={() => send(draft)}>
                  <Send size={13} aria-hidden /> Send
                </button>
              )}
              <Mover
                label={label}
                at={index}
                count={drafts.length}
                move={(step) => change(moved(drafts, index, step))}
                remove={() => change(drafts.filter((_, at) => at !== index))}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

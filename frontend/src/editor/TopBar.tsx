// The workspace's top bar: the request's name, the environment, the request
// actions, Save and Close.
import { Bookmark, X } from "lucide-react";
import { type RefObject, memo } from "react";
import { openVariablesDialog } from "../environments";
import { changeTab, useTab } from "../tabs";
import { close, duplicate, openDialog, save, selectEnvironment, unsaved } from "./actions";
import { useWorkbench } from "./context";
import { isProduction } from "./request";

function EnvironmentSelect({ selectRef }: { selectRef: RefObject<HTMLSelectElement> }) {
  const { id, production } = useWorkbench();
  const environment = useTab(id, (tab) => tab.environment);
  const environments = useTab(id, (tab) => tab.environments);
  const sending = useTab(id, (tab) => tab.sending);
  const marked = isProduction(environment, production);
  return (
    <select
      ref={selectRef}
      className={marked ? "environment production" : "environment"}
      aria-label="Environment"
      title={marked ? "Production · writes require confirmation" : "Environment"}
      disabled={sending}
      value={environment}
      onChange={(e) => selectEnvironment(id, e.target.value)}
    >
      <option value="">No environment</option>
      {environments.map((item) => (
        <option key={item.Name} value={item.Name}>
          {isProduction(item.Name, production) ? `● ${item.Name}` : item.Name}
        </option>
      ))}
    </select>
  );
}

export const TopBar = memo(function TopBar({ selectRef }: { selectRef: RefObject<HTMLSelectElement> }) {
  const { id } = useWorkbench();
  const name = useTab(id, (tab) => tab.draft.Name);
  const saved = useTab(id, (tab) => tab.draft.ID !== "");
  const changed = useTab(id, unsaved);
  const sending = useTab(id, (tab) => tab.sending);
  const privateTab = useTab(id, (tab) => tab.privateTab);
  return (
    <div className="top-bar">
      <span className="top-title">{name || "Untitled request"}</span>
      {changed && <span className="unsaved" role="img" title="Unsaved changes" aria-label="Unsaved changes" />}
      <EnvironmentSelect selectRef={selectRef} />
      <button className="text-button" disabled={sending} onClick={() => openVariablesDialog(id, "Environment")}>
        Variables
      </button>
      <select
        className="request-actions"
        aria-label="Request actions"
        disabled={sending || privateTab}
        value=""
        onChange={(e) => {
          const action = e.target.value;
          if (action === "Move") openDialog(id, "Move", name);
          else if (action === "Duplicate") duplicate(id);
          else if (action === "Clear tabs") openDialog(id, "Clear tabs", name);
          else if (action === "References") {
            changeTab(id, { dialogText: name });
            openVariablesDialog(id, "References");
          }
        }}
      >
        <option value="" disabled>
          Actions
        </option>
        <option value="Move" disabled={!saved}>
          Move or rename
        </option>
        <option value="Duplicate">Duplicate</option>
        <option value="Clear tabs">Clear all tabs…</option>
        <option value="References">Variable references</option>
      </select>
      <button className="text-button" disabled={sending || privateTab} onClick={() => save(id)}>
        <Bookmark size={14} aria-hidden /> Save
      </button>
      <button
        className="icon-button"
        title="Close tab"
        aria-label="Close tab"
        disabled={sending}
        onClick={() => close(id)}
      >
        <X size={15} aria-hidden />
      </button>
    </div>
  );
});

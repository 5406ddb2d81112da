// The request editor's confirmation and path dialogs, and what they do.
import { type ReactNode, Suspense, useState } from "react";
import { type Request, blankRequest, defaultAuthentication, errorText } from "../bridge";
import { Differences } from "../response";
import { showSaved } from "../library";
import { Dialog, normalisedPath } from "../shared";
import {
  type DialogKey,
  type TabState,
  changeTab,
  clearTabs,
  closeTab,
  openTab,
  setDeleted,
  spaceOf,
  tabOf,
  useSpace,
  useTab,
} from "../tabs";
import { closeDialog, reloadLibrary } from "./actions";
import { type Workbench, useWorkbench } from "./context";

export const PATH_DIALOGS: ReadonlySet<DialogKey> = new Set(["Save", "Move", "Duplicate"]);

interface Props {
  title: string;
  primary: string;
  withPath: boolean;
  text: string;
  onText: (text: string) => void;
  disabled: boolean;
  onCancel: () => void;
  onSubmit: () => void;
  extra?: ReactNode;
  wide?: boolean;
  children?: ReactNode;
}

export function RequestDialog({ withPath, text, onText, children, ...form }: Props) {
  return (
    <Dialog {...form}>
      {children}
      {withPath && (
        <>
          <input
            autoFocus
            className="code"
            aria-label="Request path"
            placeholder="Collection / Folder / Request"
            spellCheck={false}
            value={text}
            onChange={(e) => onText(e.target.value)}
          />
          <p className="note">
            Use / to create collections and nested folders. URL, headers, all body drafts and filenames are saved
            locally in plain text. Remove secrets first. Auth credentials are excluded.
          </p>
        </>
      )}
    </Dialog>
  );
}

const titles = (key: DialogKey, text: string, tab: TabState, taken: boolean): [string, string] => {
  const { Method } = tab.draft;
  const { environment } = tab;
  const all: Record<DialogKey, [string, string]> = {
    Save: ["Save request", taken ? "Replace" : "Save"],
    Move: ["Move or rename saved request", "Move"],
    Duplicate: ["Duplicate request", "Duplicate"],
    Discard: ["Discard unsaved changes?", "Discard"],
    Delete: [`Delete ${text}?`, "Delete"],
    "Clear tabs": ["Close all tabs and discard unsaved changes in this space?", "Clear tabs"],
    "Confirm send": [`Send ${Method} to production environment ${environment}?`, "Send once"],
    "Confirm schema": [`Send schema POST to production environment ${environment}?`, "Send once"],
    Store: ["Save or replace this origin’s Keychain token?", "Store"],
    Forget: ["Remove this origin’s Keychain token?", "Forget"],
  };
  return all[key];
};

// What a dialog's primary button does; the library is read again after.
async function submit(key: DialogKey, workbench: Workbench): Promise<void> {
  const { id, service, effective, send } = workbench;
  const tab = tabOf(id);
  if (tab === undefined) return;
  const { draft, dialogText } = tab;
  const path = normalisedPath(dialogText);
  const library = spaceOf(tab.space)?.library ?? [];
  if (key === "Discard") return closeTab(tab);
  if (key === "Confirm send" || key === "Confirm schema") {
    closeDialog(id);
    return send(key === "Confirm schema", true);
  }
  try {
    switch (key) {
      case "Move":
        await service.MoveRequest(draft.ID, path);
        break;
      case "Duplicate":
        if (library.some((request) => request.Name === path)) throw new Error("Choose an unused path");
        openTab(tab.space, await service.Save({ ...draft, ID: "", Name: path }), tab.privateTab);
        break;
      case "Save": {
        const saved = await service.Save({ ...draft, Name: path });
        // The saved request is shown where it now is.
        changeTab(id, { draft: saved, original: saved });
        showSaved(id);
        break;
      }
      case "Delete": {
        const record = library.find((request) => request.Name === dialogText);
        await service.Delete(dialogText);
        if (record) setDeleted(tab.space, record);
        if (draft.Name === dialogText) {
          changeTab(id, (now) => ({ draft: { ...now.draft, ID: "", Name: "" }, original: blankRequest() }));
        }
        break;
      }
      case "Clear tabs": {
        const failure = clearTabs(tab.space);
        if (failure) throw new Error(failure);
        return;
      }
      case "Store":
        await service.StoreToken(draft.URL, effective, tab.authentication.Secret);
        changeTab(id, { authentication: { Mode: "keychain", Name: "", Secret: "" }, authNotice: "Saved to Keychain" });
        break;
      case "Forget":
        await service.ForgetToken(draft.URL, effective);
        changeTab(id, { authentication: defaultAuthentication(), authNotice: "Token removed" });
        break;
    }
  } catch (failure) {
    changeTab(
      id,
      key === "Store" || key === "Forget" ? { authNotice: errorText(failure) } : { error: errorText(failure) },
    );
  } finally {
    closeDialog(id);
  }
  await reloadLibrary(id, service);
}

// The open dialog of the workspace's tab, if any.
// The saved request a tab was opened from, where it has changed since: in
// a folder space, its file changed by a pull, an editor or another window.
function changedSince(tab: TabState, library: Request[]): Request | undefined {
  if (tab.draft.ID === "") return undefined;
  const now = library.find((request) => request.ID === tab.draft.ID);
  return now !== undefined && JSON.stringify(now) !== JSON.stringify(tab.original) ? now : undefined;
}

export function TabDialog() {
  const workbench = useWorkbench();
  const { id } = workbench;
  const tab = useTab(id, (state) => state);
  const library = useSpace(tab.space, (state) => state.library);
  const kept = useSpace(tab.space, (state) => state.kept === true);
  const [comparing, setComparing] = useState(false);
  if (tab.dialog === null) return null;
  const key = tab.dialog;
  const path = normalisedPath(tab.dialogText);
  const taken = library.some((request) => request.Name === path);
  const [title, primary] = titles(key, tab.dialogText, tab, taken);
  const changed = key === "Save" && kept ? changedSince(tab, library) : undefined;
  const close = () => {
    setComparing(false);
    closeDialog(id);
  };
  return (
    <RequestDialog
      title={title}
      primary={changed ? "Overwrite" : primary}
      withPath={PATH_DIALOGS.has(key)}
      text={tab.dialogText}
      onText={(dialogText) => changeTab(id, { dialogText })}
      disabled={PATH_DIALOGS.has(key) && (path === "" || (key !== "Save" && taken))}
      onCancel={close}
      onSubmit={() => {
        setComparing(false);
        void submit(key, workbench);
      }}
      wide={comparing}
      extra={
        changed && (
          <>
            <button
              type="button"
              className="text-button"
              onClick={() => {
                changeTab(id, { draft: changed, original: changed });
                close();
              }}
            >
              Reload
            </button>
            <button type="button" className="text-button" onClick={() => setComparing(!comparing)}>
              Compare
            </button>
          </>
        )
      }
    >
      {changed && <p className="error">The saved request has changed since this tab opened it.</p>}
      {changed && comparing && (
        <Suspense fallback={<p className="note">Loading the comparison…</p>}>
          <Differences
            left={JSON.stringify(changed, null, 2)}
            right={JSON.stringify({ ...tab.draft, Name: path }, null, 2)}
            json
          />
        </Suspense>
      )}
    </RequestDialog>
  );
}

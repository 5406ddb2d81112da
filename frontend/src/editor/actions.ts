// What the parts of a workspace do to their tab. Each reads the tab as it is
// when called, so handlers kept by listeners never act on an old draft.
import { type Request, type Service, errorText } from "../bridge";
import { offeredViews } from "../response";
import { type DialogKey, type TabState, changeTab, closeTab, freshAuthentication, tabOf } from "../tabs";
export { reloadLibrary } from "../tabs";
import { effectiveEnvironment, isUnsaved } from "./request";
import { hasBodyContent } from "./rows";

export const resetAuthentication = (id: number): void => changeTab(id, freshAuthentication);

export const selectEnvironment = (id: number, environment: string): void =>
  changeTab(id, (tab) => ({ ...freshAuthentication(tab), environment }));

export const setDraft = (id: number, draft: Request): void => changeTab(id, { draft });

// A new URL clears temporary credentials.
export const editURL = (id: number, url: string): void =>
  changeTab(id, (tab) => ({ ...freshAuthentication(tab), draft: { ...tab.draft, URL: url } }));

export const editRequest = (id: number, next: Request): void =>
  changeTab(id, (tab) => (next.URL !== tab.draft.URL ? { ...freshAuthentication(tab), draft: next } : { draft: next }));

export const editMethod = (id: number, method: string): void =>
  changeTab(id, (tab) => ({ methodTouched: true, draft: { ...tab.draft, Method: method } }));

// A body given to a GET whose method was never chosen makes it a POST.
export const editBody = (id: number, next: Request): void =>
  changeTab(id, (tab) =>
    hasBodyContent(next) && next.Method === "GET" && !tab.methodTouched
      ? { methodTouched: true, draft: { ...next, Method: "POST" } }
      : { draft: next },
  );

export const openDialog = (id: number, dialog: DialogKey, text?: string): void =>
  changeTab(id, (tab) => ({ dialog, dialogText: text ?? tab.dialogText }));

export const closeDialog = (id: number): void => changeTab(id, { dialog: null });

export const unsaved = (tab: TabState): boolean => isUnsaved(tab.draft, tab.original, tab.authentication);

export function save(id: number): void {
  const tab = tabOf(id);
  if (tab && !tab.sending && !tab.privateTab) openDialog(id, "Save", tab.draft.Name);
}

export function duplicate(id: number): void {
  const tab = tabOf(id);
  if (tab && !tab.sending && !tab.privateTab) openDialog(id, "Duplicate", `${tab.draft.Name || "Request"} copy`);
}

export function close(id: number): void {
  const tab = tabOf(id);
  if (tab === undefined) return;
  if (unsaved(tab)) openDialog(id, "Discard");
  else closeTab(tab);
}

// The Filter view, where the result offers it.
export function showFilter(id: number): void {
  const tab = tabOf(id);
  if (tab?.result && offeredViews(tab.result, tab.pin !== null).includes("Filter")) changeTab(id, { view: "Filter" });
}

const sameValues = (a: Record<string, string>, b: Record<string, string>) => JSON.stringify(a) === JSON.stringify(b);

// Values that changed under the selected environment clear temporary credentials.
export function reloadEnvironments(id: number, service: Service, defaults: string): Promise<void> {
  return service.Environments().then(
    (environments) => {
      const tab = tabOf(id);
      if (tab === undefined) return;
      const next = effectiveEnvironment(environments, tab.environment, defaults);
      const current = effectiveEnvironment(tab.environments, tab.environment, defaults);
      if (tab.environment !== "" && !sameValues(next.Values, current.Values)) resetAuthentication(id);
      changeTab(id, { environments });
    },
    (failure) => changeTab(id, { error: errorText(failure) }),
  );
}

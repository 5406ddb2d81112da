// One tab's request workspace: top bar, address bar, the request sections
// and the response, with the send flow and the dialogs. Each part reads its
// own slice of the tab, so a hidden workspace renders nothing while another
// tab changes.
import { memo, useEffect, useMemo, useRef } from "react";
import { type Service, defaultAuthentication } from "../bridge";
import type { CodeEditorHandle } from "../shared";
import { changeTab, useSpace, useTab } from "../tabs";
import { reloadEnvironments, reloadLibrary } from "./actions";
import { commandPalette } from "./state";
import { AddressBar } from "./AddressBar";
import { type Panels, type Workbench, WorkbenchContext } from "./context";
import { Divider } from "./Divider";
import { Palette } from "./Palette";
import { collectionOf, effectiveEnvironment } from "./request";
import { TabDialog } from "./RequestDialog";
import { RequestPanel } from "./RequestPanel";
import { ResponsePanel } from "./ResponsePanel";
import { TopBar } from "./TopBar";
import { VariablesDialogs } from "./VariablesDialogs";
import { useShortcuts } from "./useShortcuts";
import { release, useSendFlow } from "./useSendFlow";
import "./editor.css";

interface Props {
  id: number;
  service: Service;
  shown: boolean;
  // The active tab of the visible space with no window dialog open.
  listening: boolean;
  defaults: string;
  setDefaults: (name: string) => void;
  production: string[];
  setProduction: (marks: string[]) => void;
  panels: Panels;
}

// The library may show this tab's request under another name after a move.
function useSavedName(id: number) {
  const space = useTab(id, (tab) => tab.space);
  const library = useSpace(space, (state) => state.library);
  useEffect(() => {
    changeTab(id, (tab) => {
      const saved = tab.draft.ID === "" ? undefined : library.find((request) => request.ID === tab.draft.ID);
      if (saved === undefined || saved.Name === tab.draft.Name) return {};
      const moved = tab.authentication.Mode === "inherit" && collectionOf(saved.Name) !== collectionOf(tab.draft.Name);
      return {
        ...(moved ? { authentication: defaultAuthentication(), authNotice: "" } : {}),
        draft: { ...tab.draft, Name: saved.Name },
        original: { ...tab.original, Name: saved.Name },
      };
    });
  }, [id, library]);
}

export const Workspace = memo(function Workspace({
  id,
  service,
  shown,
  listening,
  defaults,
  setDefaults,
  production,
  setProduction,
  panels,
}: Props) {
  const environment = useTab(id, (tab) => tab.environment);
  const environments = useTab(id, (tab) => tab.environments);
  const url = useTab(id, (tab) => tab.draft.URL);
  const headers = useTab(id, (tab) => tab.draft.Headers);
  const result = useTab(id, (tab) => tab.result);
  const paletteOpen = commandPalette.use(id, (shown) => shown.open);
  const urlField = useRef<HTMLInputElement>(null);
  const environmentSelect = useRef<HTMLSelectElement>(null);
  const bodyEditor = useRef<CodeEditorHandle>(null);
  const editorArea = useRef<HTMLDivElement>(null);
  const panelsBox = useRef<HTMLDivElement>(null);

  const effective = useMemo(
    () => effectiveEnvironment(environments, environment, defaults),
    [environments, environment, defaults],
  );
  const resolved = effective.Name === environment;
  const flow = useSendFlow({ id, service, effective, resolved, production, panels });
  const workbench = useMemo<Workbench>(
    () => ({ id, service, effective, resolved, production, setProduction, defaults, setDefaults, panels, ...flow }),
    [id, service, effective, resolved, production, setProduction, defaults, setDefaults, panels, flow],
  );
  useShortcuts({ id, listening, flow, urlField, environmentSelect, service, defaults });
  useSavedName(id);

  useEffect(() => {
    void reloadLibrary(id, service);
    if (shown) urlField.current?.focus();
    // Once, when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (shown) void reloadEnvironments(id, service, defaults);
    // Each time the tab comes into view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  // Vault values reach a send only while nothing they were enabled for has changed.
  const effectiveValues = JSON.stringify(effective.Values);
  useEffect(() => changeTab(id, { secrets: false }), [id, url, headers, environment, effectiveValues]);
  // A replaced or dropped result gives its download back.
  useEffect(() => () => release(service, result?.DownloadID ?? ""), [service, result]);

  const { layout } = panels;
  return (
    <WorkbenchContext.Provider value={workbench}>
      <main className="main-column" hidden={!shown}>
        <TopBar selectRef={environmentSelect} />
        <AddressBar urlRef={urlField} />
        <div className={`panels panels-${layout}`} ref={panelsBox}>
          {layout !== "focus" && <RequestPanel ref={editorArea} bodyEditor={bodyEditor} shown={shown} />}
          {layout !== "focus" && (
            <Divider
              layout={layout}
              value={layout === "stacked" ? panels.split : panels.width}
              onChange={layout === "stacked" ? panels.setSplit : panels.setWidth}
              measure={layout === "stacked" ? editorArea : panelsBox}
            />
          )}
          <ResponsePanel shown={shown} />
        </div>
        <TabDialog />
        <VariablesDialogs />
        {paletteOpen && <Palette focusURL={() => urlField.current?.select()} />}
      </main>
    </WorkbenchContext.Provider>
  );
});

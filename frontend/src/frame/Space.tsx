// One space in this window: its tabs, layout and remembered state. Spaces
// shown once stay mounted and hidden while another one is active.
import { Profiler, type ReactNode, useEffect, useMemo, useState } from "react";
import { keys, looksSensitive, service, usePersistedValue } from "../bridge";
import { type Layout, type Panels, Workspace } from "../editor";
import { Sidebar, useCollectionDialogOpen } from "../library";
import { ErrorBoundary, temporaryWindow } from "../shared";
import { InterchangeDialogs, openInterchange } from "../interchange";
import { setKept, setLibrary, setRecovery, useSpace, useTab } from "../tabs";
import { RECOVERY_DELAY_MS, useHistoryKeeping, useRecoveryWrites } from "./keeping";
import { countRender } from "./renders";
import { TabStrip } from "./TabStrip";

// A space kept in a folder reads its library again within a second of a
// change to its files (a git pull, an editor, another window).
function useFolderFollowing(space: string, kept: boolean, spaceService: ReturnType<typeof service>) {
  useEffect(() => {
    if (!kept) return;
    let busy = false;
    let seen: number | undefined;
    const timer = setInterval(() => {
      if (busy) return;
      busy = true;
      spaceService
        .FolderVersion()
        .then((version) => {
          if (version === seen) return undefined;
          seen = version;
          return spaceService.Library().then((library) => setLibrary(space, library));
        })
        .catch(() => undefined)
        .finally(() => {
          busy = false;
        });
    }, 500);
    return () => clearInterval(timer);
  }, [space, kept, spaceService]);
  useEffect(() => setKept(space, kept), [space, kept]);
}

interface Props {
  space: string;
  active: boolean;
  // The space is kept in a folder.
  kept: boolean;
  // A window dialog is open: no tab takes shortcuts.
  keysBlocked: boolean;
  picker: ReactNode;
}

// Checked once typing pauses: the scan reads whole bodies.
function useSensitive(id: number): boolean {
  const draft = useTab(id, (tab) => tab.draft);
  const original = useTab(id, (tab) => tab.original);
  const [sensitive, setSensitive] = useState(false);
  useEffect(() => {
    const check = () => setSensitive(looksSensitive(draft) || looksSensitive(original));
    const timer = setTimeout(check, RECOVERY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [draft, original]);
  return sensitive;
}

function SidebarTools({ space, recoveryFailed }: { space: string; recoveryFailed: boolean }) {
  const current = useSpace(space, (state) => state.active);
  const recovery = useSpace(space, (state) => state.recovery);
  const privateTab = useTab(current, (tab) => tab.privateTab);
  const sensitive = useSensitive(current);
  const noURL = useTab(current, (tab) => tab.draft.URL === "");
  return (
    <footer className="tools">
      {privateTab ? (
        <p className="note">Private tab · no history, saving or draft recovery</p>
      ) : temporaryWindow ? (
        <p className="note">Temporary window · save requests before closing</p>
      ) : (
        <label
          className="check"
          title="Restore tabs and request drafts in local storage. Turn off to clear recovery data."
        >
          <input type="checkbox" checked={recovery} onChange={(e) => setRecovery(space, e.target.checked)} />
          Restore tabs &amp; drafts
        </label>
      )}
      {!privateTab &&
        (recoveryFailed ? (
          <p className="error">Could not update recovery data.</p>
        ) : (
          recovery && sensitive && <p className="note">Potential credentials · tab excluded from recovery</p>
        ))}
      <div className="tool-buttons">
        <button className="text-button" onClick={() => openInterchange(current, "Import")}>
          Import library
        </button>
        <button className="text-button" onClick={() => openInterchange(current, "Backup")}>
          Back up
        </button>
        <button className="text-button" onClick={() => openInterchange(current, "Curl")}>
          Import cURL
        </button>
        <button className="text-button" disabled={noURL} onClick={() => openInterchange(current, "Export")}>
          Export code
        </button>
      </div>
    </footer>
  );
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(window.innerHeight);
  useEffect(() => {
    const resized = () => setHeight(window.innerHeight);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return height;
}

export function Space({ space, active, kept, keysBlocked, picker }: Props) {
  const tabs = useSpace(space, (state) => state.tabs);
  const current = useSpace(space, (state) => state.active);
  const [sidebar, setSidebar] = usePersistedValue(keys.sidebar(space), true);
  const [layout, setLayout] = usePersistedValue<Layout>(keys.direction(space), "stacked");
  const [width, setWidth] = usePersistedValue(keys.width(space), 50);
  const [split, setSplit] = usePersistedValue(keys.split(space), 25);
  const [retention, setRetention] = usePersistedValue(keys.retention(space), 30);
  const [defaults, setDefaults, defaultsFailed] = usePersistedValue(keys.defaults(space), "");
  const [production, setProduction, productionFailed] = usePersistedValue<string[]>(keys.production(space), []);
  const spaceService = useMemo(() => service(space), [space]);
  useFolderFollowing(space, kept, spaceService);
  const recoveryFailed = useRecoveryWrites(space);
  const historyFailed = useHistoryKeeping(space, retention);
  const windowHeight = useWindowHeight();
  // The collection dialog belongs to the library column, which shows while
  // it is open without changing the stored choice.
  const wantsCollection = useCollectionDialogOpen(current);
  const libraryShown = sidebar || wantsCollection;
  const panels = useMemo<Panels>(
    () => ({ layout, setLayout, split, setSplit, width, setWidth, windowHeight }),
    [layout, setLayout, split, setSplit, width, setWidth, windowHeight],
  );

  return (
    <div className="space" hidden={!active} data-space={space}>
      <ErrorBoundary>
        <TabStrip
          space={space}
          active={active}
          picker={picker}
          sidebar={sidebar}
          setSidebar={setSidebar}
          layout={layout}
          setLayout={setLayout}
        />
      </ErrorBoundary>
      <div className="workspace">
        {libraryShown && (
          <ErrorBoundary>
            <Sidebar
              space={space}
              service={spaceService}
              retention={retention}
              setRetention={setRetention}
              historyFailed={historyFailed}
              preferencesFailed={productionFailed || defaultsFailed}
            >
              <SidebarTools space={space} recoveryFailed={recoveryFailed} />
            </Sidebar>
          </ErrorBoundary>
        )}
        <InterchangeDialogs id={current} service={spaceService} defaults={defaults} />
        {tabs.map((id) => (
          <ErrorBoundary key={id} hidden={id !== current}>
            <Profiler id={String(id)} onRender={countRender}>
              <Workspace
                id={id}
                service={spaceService}
                shown={id === current}
                listening={active && !keysBlocked && id === current}
                defaults={defaults}
                setDefaults={setDefaults}
                production={production}
                setProduction={setProduction}
                panels={panels}
              />
            </Profiler>
          </ErrorBoundary>
        ))}
      </div>
    </div>
  );
}

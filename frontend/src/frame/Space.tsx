// One space in this window: its tabs, layout and remembered state. Spaces
// shown once stay mounted and hidden while another one is active.
import { Lock, PanelLeft, Plus } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { service } from "../bridge/bridge";
import {
  type HistoryEntry,
  type Request,
  type TabRecord,
  blankRequest,
  tabTitle,
} from "../bridge/models";
import {
  RETENTION_PASS_MS,
  type Recovery,
  historyText,
  keys,
  looksSensitive,
  newTab,
  readHistory,
  readRecovery,
  readText,
  recoveryText,
  usePersistedValue,
  withinRetention,
  writeText,
} from "../bridge/persistence";
import { type TabReport, Workspace } from "../editor/Workspace";
import type { Layout } from "./Divider";
import { keyHint, temporaryWindow } from "./platform";
import { moveTab, tabLabel } from "./tabs";

const TAB_TYPE = "application/x-vantrel-tab";

function startingTabs(space: string): Recovery {
  if (temporaryWindow) return readRecovery("off");
  return readRecovery(readText(keys.tabs(space)));
}

interface Props {
  space: string;
  active: boolean;
  // A window dialog is open: no tab takes shortcuts.
  keysBlocked: boolean;
  picker: ReactNode;
}

// Recovery and the credentials note wait for a pause in typing.
const RECOVERY_DELAY_MS = 250;

export function Space({ space, active, keysBlocked, picker }: Props) {
  const [start] = useState(() => startingTabs(space));
  const [tabs, setTabs] = useState<TabRecord[]>(start.tabs);
  const [activeTab, setActiveTab] = useState(start.active);
  const [recovery, setRecovery] = useState(start.recovery);
  const [recoveryFailed, setRecoveryFailed] = useState(false);
  const nextId = useRef(start.tabs.length);

  const [sidebar, setSidebar] = usePersistedValue(keys.sidebar(space), true);
  const [layout, setLayout] = usePersistedValue<Layout>(keys.direction(space), "stacked");
  const [width, setWidth] = usePersistedValue(keys.width(space), 50);
  const [split, setSplit] = usePersistedValue(keys.split(space), 25);
  const [retention] = usePersistedValue(keys.retention(space), 30);
  const [storedHistory] = useState(() =>
    temporaryWindow ? null : readHistory(readText(keys.history(space)), retention),
  );
  const [history, setHistory] = useState<HistoryEntry[]>(storedHistory ?? []);
  const [remember] = useState(storedHistory !== null);
  const [, setHistoryFailed] = useState(false);
  const [defaults] = usePersistedValue(keys.defaults(space), "");
  const [production] = usePersistedValue<string[]>(keys.production(space), []);
  const [library, setLibrary] = useState<Request[]>([]);
  const [, setDeleted] = useState<Request | null>(null);
  const [sending, setSending] = useState<ReadonlySet<number>>(new Set());
  const spaceService = useMemo(() => service(space), [space]);

  // Leaving the page writes at once.
  useEffect(() => {
    if (temporaryWindow) return;
    const write = () => setRecoveryFailed(!writeText(keys.tabs(space), recoveryText(tabs, activeTab, recovery)));
    const timer = setTimeout(write, RECOVERY_DELAY_MS);
    window.addEventListener("pagehide", write);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pagehide", write);
    };
  }, [space, tabs, activeTab, recovery]);

  // Retention runs on reading, on change, hourly and before every write.
  useEffect(() => {
    const filter = () => setHistory((entries) => withinRetention(entries, retention));
    filter();
    const pass = setInterval(filter, RETENTION_PASS_MS);
    return () => clearInterval(pass);
  }, [retention]);
  useEffect(() => {
    if (!temporaryWindow) {
      setHistoryFailed(!writeText(keys.history(space), historyText(remember ? history : null, retention)));
    }
  }, [space, history, remember, retention]);

  const current = tabs.find((tab) => tab.id === activeTab) ?? tabs[tabs.length - 1];
  const privateNow = current?.privateTab === true;

  const openTab = useCallback((request: Request, privateTab: boolean) => {
    const tab = newTab(++nextId.current, request, privateTab);
    setTabs((list) => [...list, tab]);
    setActiveTab(tab.id);
  }, []);

  const setSendingFor = (id: number, busy: boolean) =>
    setSending((set) => {
      const next = new Set(set);
      if (busy) next.add(id);
      else next.delete(id);
      return next;
    });

  const closeTab = (id: number) => {
    setSendingFor(id, false);
    let rest = tabs.filter((tab) => tab.id !== id);
    if (rest.length === 0) rest = [newTab(++nextId.current, blankRequest())];
    setTabs(rest);
    setActiveTab(rest[rest.length - 1].id);
  };

  const clearTabs = (): string | null => {
    if (sending.size > 0) return "Finish or cancel active requests first.";
    const fresh = newTab(++nextId.current, blankRequest());
    setTabs([fresh]);
    setActiveTab(fresh.id);
    return null;
  };

  const report = (id: number, change: TabReport) =>
    setTabs((list) => {
      const at = list.findIndex((tab) => tab.id === id);
      const tab = list[at];
      if (
        tab === undefined ||
        (tab.initial === change.initial &&
          tab.original === change.original &&
          tab.environment === change.environment &&
          tab.dirty === change.dirty)
      ) {
        return list;
      }
      const next = [...list];
      next[at] = { ...tab, ...change, title: tabTitle(change.initial) };
      return next;
    });

  const [windowHeight, setWindowHeight] = useState(window.innerHeight);
  useEffect(() => {
    const resized = () => setWindowHeight(window.innerHeight);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [current?.id, active]);

  // Checked once typing pauses: the scan reads whole bodies.
  const [sensitive, setSensitive] = useState(false);
  useEffect(() => {
    if (current === undefined) return;
    const check = () => setSensitive(looksSensitive(current.initial) || looksSensitive(current.original));
    const timer = setTimeout(check, RECOVERY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [current?.initial, current?.original]);
  const panels = { layout, setLayout, split, setSplit, width, setWidth, windowHeight };

  return (
    <div className="space" hidden={!active} data-space={space}>
      <nav className="tab-strip">
        {picker}
        <button
          className="icon-button"
          title="Toggle library"
          aria-label="Toggle library"
          aria-pressed={sidebar}
          onClick={() => setSidebar(!sidebar)}
        >
          <PanelLeft size={15} aria-hidden />
        </button>
        <select
          className="layout-select"
          aria-label="Panel layout"
          value={layout}
          onChange={(e) => setLayout(e.target.value as Layout)}
        >
          <option value="stacked">Stacked</option>
          <option value="side">Side by side</option>
          <option value="focus">Response only</option>
        </select>
        <div className="tabs" role="tablist" ref={strip}>
          {tabs.map((tab) => (
            <button
              key={tab.id}
              role="tab"
              className="tab"
              aria-selected={tab.id === current?.id}
              title={tab.privateTab ? "Private request" : tab.title}
              draggable
              onClick={() => setActiveTab(tab.id)}
              onDragStart={(e) => e.dataTransfer.setData(TAB_TYPE, String(tab.id))}
              onDragOver={(e) => {
                if (e.dataTransfer.types.includes(TAB_TYPE)) e.preventDefault();
              }}
              onDrop={(e) => {
                const dragged = Number(e.dataTransfer.getData(TAB_TYPE));
                if (dragged) setTabs((list) => moveTab(list, dragged, tab.id));
              }}
            >
              {tab.privateTab ? (
                <>
                  <Lock size={12} aria-hidden /> Private
                </>
              ) : (
                tabLabel(tab)
              )}
              {tab.dirty && <span className="unsaved" aria-label="Unsaved" />}
            </button>
          ))}
        </div>
        <button
          className="icon-button"
          title={`New private tab (${keyHint("⌘⇧N")})`}
          aria-label="New private tab"
          onClick={() => openTab(blankRequest(), true)}
        >
          <Lock size={14} aria-hidden />
        </button>
        <button
          className="icon-button"
          title="New tab"
          aria-label="New tab"
          onClick={() => openTab(blankRequest(), privateNow)}
        >
          <Plus size={15} aria-hidden />
        </button>
      </nav>
      {current && (
        <div className="workspace">
          {sidebar && (
            <aside className="sidebar">
              <div className="library-placeholder" />
              <footer className="tools">
                {current.privateTab ? (
                  <p className="note">Private tab · no history, saving or draft recovery</p>
                ) : temporaryWindow ? (
                  <p className="note">Temporary window · save requests before closing</p>
                ) : (
                  <label
                    className="check"
                    title="Restore tabs and request drafts in local storage. Turn off to clear recovery data."
                  >
                    <input type="checkbox" checked={recovery} onChange={(e) => setRecovery(e.target.checked)} />
                    Restore tabs &amp; drafts
                  </label>
                )}
                {!current.privateTab &&
                  (recoveryFailed ? (
                    <p className="error">Could not update recovery data.</p>
                  ) : (
                    recovery &&
                    sensitive && <p className="note">Potential credentials · tab excluded from recovery</p>
                  ))}
              </footer>
            </aside>
          )}
          {tabs.map((tab) => (
            <Workspace
              key={tab.id}
              service={spaceService}
              tab={tab}
              shown={tab.id === current.id}
              listening={active && !keysBlocked && tab.id === current.id}
              library={library}
              setLibrary={setLibrary}
              defaults={defaults}
              production={production}
              panels={panels}
              onReport={(change) => report(tab.id, change)}
              onOpen={(request, privateTab) => openTab(request, privateTab ?? tab.privateTab === true)}
              onClose={() => closeTab(tab.id)}
              onClearTabs={clearTabs}
              onSending={(busy) => setSendingFor(tab.id, busy)}
              onHistory={(request) =>
                setHistory((entries) => [{ ...request, sentAt: Date.now() }, ...entries].slice(0, 30))
              }
              onDeleted={setDeleted}
            />
          ))}
        </div>
      )}
    </div>
  );
}

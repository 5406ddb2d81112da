// One space in this window: its tabs, layout and remembered state. Spaces
// shown once stay mounted and hidden while another one is active.
import { Lock, PanelLeft, Plus } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import {
  type HistoryEntry,
  type Request,
  type TabRecord,
  blankRequest,
  isDirty,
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
import { Divider, type Layout, stackedHeight } from "./Divider";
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
  picker: ReactNode;
}

export function Space({ space, active, picker }: Props) {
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
  const [history, setHistory] = useState<HistoryEntry[] | null>(() =>
    temporaryWindow ? null : readHistory(readText(keys.history(space)), retention),
  );
  const [, setHistoryFailed] = useState(false);

  useEffect(() => {
    if (!temporaryWindow) setRecoveryFailed(!writeText(keys.tabs(space), recoveryText(tabs, activeTab, recovery)));
  }, [space, tabs, activeTab, recovery]);

  // Retention runs on reading, on change, hourly and before every write.
  useEffect(() => {
    const filter = () => setHistory((entries) => entries && withinRetention(entries, retention));
    filter();
    const pass = setInterval(filter, RETENTION_PASS_MS);
    return () => clearInterval(pass);
  }, [retention]);
  useEffect(() => {
    if (!temporaryWindow) setHistoryFailed(!writeText(keys.history(space), historyText(history, retention)));
  }, [space, history, retention]);

  const current = tabs.find((tab) => tab.id === activeTab) ?? tabs[tabs.length - 1];
  const privateNow = current?.privateTab === true;

  const openTab = useCallback((request: Request, privateTab: boolean) => {
    const tab = newTab(++nextId.current, request, privateTab);
    setTabs((list) => [...list, tab]);
    setActiveTab(tab.id);
  }, []);

  const closeTab = (id: number) => {
    let rest = tabs.filter((tab) => tab.id !== id);
    if (rest.length === 0) rest = [newTab(++nextId.current, blankRequest())];
    setTabs(rest);
    setActiveTab(rest[rest.length - 1].id);
  };

  const editDraft = (id: number, change: Partial<Request>) =>
    setTabs((list) =>
      list.map((tab) => {
        if (tab.id !== id) return tab;
        const initial = { ...tab.initial, ...change };
        return { ...tab, initial, title: tabTitle(initial), dirty: isDirty(initial, tab.original) };
      }),
    );

  const panels = useRef<HTMLDivElement>(null);
  const requestPanel = useRef<HTMLDivElement>(null);
  const [windowHeight, setWindowHeight] = useState(window.innerHeight);
  useEffect(() => {
    const resized = () => setWindowHeight(window.innerHeight);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  const sensitive = current !== undefined && (looksSensitive(current.initial) || looksSensitive(current.original));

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
        <div className="tabs" role="tablist">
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
          <main className="main-column">
            <div className="top-bar">
              <span className="top-title">{tabLabel(current)}</span>
              <button className="text-button" onClick={() => closeTab(current.id)}>
                Close tab
              </button>
            </div>
            <div className="address-bar">
              <span className="method">{current.initial.Method}</span>
              <input
                className="code"
                aria-label="URL"
                spellCheck={false}
                value={current.initial.URL}
                onChange={(e) => editDraft(current.id, { URL: e.target.value })}
              />
            </div>
            <div className={`panels panels-${layout}`} ref={panels}>
              {layout !== "focus" && (
                <section
                  className="request-panel"
                  ref={requestPanel}
                  style={
                    layout === "stacked"
                      ? { height: stackedHeight(split, windowHeight) }
                      : { width: `${width}%` }
                  }
                />
              )}
              {layout !== "focus" && (
                <Divider
                  layout={layout}
                  value={layout === "stacked" ? split : width}
                  onChange={layout === "stacked" ? setSplit : setWidth}
                  measure={layout === "stacked" ? requestPanel : panels}
                />
              )}
              <section className="response-panel" />
            </div>
          </main>
        </div>
      )}
    </div>
  );
}

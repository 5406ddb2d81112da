// The space's tab strip: the space picker, the library and layout toggles,
// one button per tab, and the new-tab buttons.
import { Lock, PanelLeft, Plus } from "lucide-react";
import { type ReactNode, memo, useEffect } from "react";
import { blankRequest, tabTitle } from "../bridge";
import { type Layout, unsaved } from "../editor";
import { keyHint, useScrollEdges } from "../shared";
import { activateTab, moveTab, openTab, useSpace, useTab } from "../tabs";

const TAB_TYPE = "application/x-vantrel-tab";

// What a tab button reads: the title after its last "/", or "Untitled".
export function tabLabel(title: string): string {
  const name = title.slice(title.lastIndexOf("/") + 1);
  return name === "" ? "Untitled" : name;
}

const TabButton = memo(function TabButton({ id, space, selected }: { id: number; space: string; selected: boolean }) {
  const title = useTab(id, (tab) => tabTitle(tab.draft));
  const dirty = useTab(id, unsaved);
  const privateTab = useTab(id, (tab) => tab.privateTab);
  return (
    <button
      role="tab"
      className="tab"
      aria-selected={selected}
      title={privateTab ? "Private request" : title}
      draggable
      onClick={() => activateTab(space, id)}
      onDragStart={(e) => e.dataTransfer.setData(TAB_TYPE, String(id))}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes(TAB_TYPE)) e.preventDefault();
      }}
      onDrop={(e) => {
        const dragged = Number(e.dataTransfer.getData(TAB_TYPE));
        if (dragged) moveTab(space, dragged, id);
      }}
    >
      {privateTab ? (
        <>
          <Lock size={12} aria-hidden /> Private
        </>
      ) : (
        <span className="tab-label">{tabLabel(title)}</span>
      )}
      {dirty && <span className="unsaved" aria-label="Unsaved" />}
    </button>
  );
});

interface Props {
  space: string;
  // The space is the one in view.
  active: boolean;
  picker: ReactNode;
  sidebar: boolean;
  setSidebar: (shown: boolean) => void;
  layout: Layout;
  setLayout: (layout: Layout) => void;
}

export function TabStrip({ space, active, picker, sidebar, setSidebar, layout, setLayout }: Props) {
  const tabs = useSpace(space, (state) => state.tabs);
  const current = useSpace(space, (state) => state.active);
  const privateNow = useTab(current, (tab) => tab.privateTab);
  // Which edges have tabs beyond them, for the fade that says so.
  const { ref: strip, className: more } = useScrollEdges<HTMLDivElement>("x", [tabs.length]);
  // The active tab stays in view, also when its title makes it wider.
  const currentTitle = useTab(current, (tab) => tabTitle(tab.draft));
  useEffect(() => {
    strip.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [strip, current, active, currentTitle]);
  return (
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
      <div
        className={`tabs${more}`}
        role="tablist"
        ref={strip}
        onWheel={(e) => {
          if (e.deltaX === 0) e.currentTarget.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((id) => (
          <TabButton key={id} id={id} space={space} selected={id === current} />
        ))}
      </div>
      <button
        className="icon-button"
        title={`New private tab (${keyHint("⌘⇧N")})`}
        aria-label="New private tab"
        onClick={() => openTab(space, blankRequest(), true)}
      >
        <Lock size={14} aria-hidden />
      </button>
      <button
        className="icon-button"
        title="New tab"
        aria-label="New tab"
        onClick={() => openTab(space, blankRequest(), privateNow)}
      >
        <Plus size={15} aria-hidden />
      </button>
    </nav>
  );
}

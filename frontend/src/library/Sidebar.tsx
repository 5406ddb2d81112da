// The library column: the header, the filter, Saved or History, the tree,
// and the footer the frame gives it.
import { Bookmark, Clock, Plus, Search } from "lucide-react";
import { type ReactNode, useMemo, useState } from "react";
import { type Request, type Service, blankRequest } from "../bridge";
import { keyHint } from "../shared";
import { changeTab, openTab, reloadLibrary, runCommand, setDeleted, useSpace, useTab } from "../tabs";
import { useArrangement } from "./arrangement";
import { CollectionDialog } from "./CollectionDialog";
import { HistoryControls } from "./HistoryControls";
import { type LibraryShown, libraryShown } from "./state";
import { LibraryTree, useDropTarget } from "./LibraryTree";
// The program's own icon, as the package installs it.
// eslint-disable-next-line no-restricted-imports
import logo from "../../../packaging/app.vantrel.Vantrel.svg";
import { itemsShown, narrowed, treeRows } from "./tree";
import { useTreeActions } from "./useTreeActions";
import "./library.css";

interface Props {
  space: string;
  service: Service;
  retention: number;
  setRetention: (days: number) => void;
  historyFailed: boolean;
  // The production marks or the space defaults could not be written.
  preferencesFailed: boolean;
  children: ReactNode;
}

function Header({ current, space }: { current: number; space: string }) {
  const sending = useTab(current, (tab) => tab.sending);
  const privateTab = useTab(current, (tab) => tab.privateTab);
  return (
    <header className="library-header">
      <img className="logo" src={logo} alt="" width={30} height={30} />
      <strong className="product">Vantrel</strong>
      <button
        className="text-button"
        title={`Command palette (${keyHint("⌘K")})`}
        disabled={sending}
        onClick={() => runCommand("openPalette", current)}
      >
        {keyHint("⌘K")}
      </button>
      <button
        className="icon-button"
        title={`New request (${keyHint("⌘N")})`}
        aria-label="New request"
        disabled={sending}
        onClick={() => openTab(space, blankRequest(), privateTab)}
      >
        <Plus size={15} aria-hidden />
      </button>
    </header>
  );
}

function RootZone({ actions }: { actions: Parameters<typeof useDropTarget>[1] }) {
  const target = useDropTarget("", actions);
  return (
    <div className={target.over ? "root-zone drop-over" : "root-zone"} {...target.handlers}>
      Move to library root
    </div>
  );
}

interface SavedRowProps {
  current: number;
  deleted: Request | null;
  newCollection: () => void;
  undo: () => void;
}

function SavedRow({ current, deleted, newCollection, undo }: SavedRowProps) {
  const favourites = libraryShown.use(current, (shown) => shown.favourites);
  const privateTab = useTab(current, (tab) => tab.privateTab);
  const sending = useTab(current, (tab) => tab.sending);
  return (
    <div className="library-row">
      <button
        className="text-button"
        aria-pressed={favourites}
        title="Filter favourite requests"
        onClick={() => libraryShown.change(current, { favourites: !favourites })}
      >
        {favourites ? "★" : "☆"} Favourites
      </button>
      {!privateTab && (
        <button className="text-button" disabled={sending} onClick={newCollection}>
          + Collection
        </button>
      )}
      {deleted !== null && !privateTab && (
        <button className="text-button" title={`Restore ${deleted.Name}`} onClick={undo}>
          Undo delete
        </button>
      )}
    </div>
  );
}

export function Sidebar({
  space,
  service,
  retention,
  setRetention,
  historyFailed,
  preferencesFailed,
  children,
}: Props) {
  const current = useSpace(space, (state) => state.active);
  const saved = useSpace(space, (state) => state.library);
  const history = useSpace(space, (state) => state.history);
  const deleted = useSpace(space, (state) => state.deleted);
  const view = libraryShown.use(current, (shown) => shown.view);
  const filter = libraryShown.use(current, (shown) => shown.filter);
  const favourites = libraryShown.use(current, (shown) => shown.favourites);
  const privateTab = useTab(current, (tab) => tab.privateTab);
  const sending = useTab(current, (tab) => tab.sending);
  const highlighted = useTab(current, (tab) => tab.draft.Name);
  const kept = useSpace(space, (state) => state.kept === true);
  const { entries, setEntries, order, setOrder, failed: entriesFailed } = useArrangement(space, service, kept, saved);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const dialog = libraryShown.use(current, (shown) => shown.collectionDialog);
  const setDialog = (collectionDialog: LibraryShown["collectionDialog"]) =>
    libraryShown.change(current, { collectionDialog });
  const [dragging, setDragging] = useState(false);

  const filters = { view, favourites, filter };
  const isHistory = view === "History";
  const rows = useMemo(() => {
    const chosen = { view, favourites, filter };
    const context = {
      history: view === "History",
      merged: narrowed(chosen) ? null : entries,
      icons: new Map(entries.map((entry) => [entry.path, entry.icon])),
      order: new Map(order.map((key, at) => [key, at])),
    };
    return treeRows(itemsShown(saved, history, chosen), context, closed);
  }, [saved, history, view, favourites, filter, entries, order, closed]);

  const { actions, runFolder } = useTreeActions({
    space,
    service,
    current,
    entries,
    setEntries,
    order,
    setOrder,
    arrange: view === "Saved" && filter === "" && !favourites && !privateTab,
    drag: view === "Saved" && !privateTab && !sending,
    edit: !privateTab,
    editing: sending,
    highlighted,
    toggle: (path) =>
      setClosed((was) => {
        const next = new Set(was);
        if (!next.delete(path)) next.add(path);
        return next;
      }),
    editFolder: (path, icon) => setDialog({ path, icon }),
  });

  const undo = () => {
    if (deleted === null) return;
    service.ImportHTTPie({ Requests: [deleted], Environments: [], Warnings: [] }).then(
      () => {
        setDeleted(space, null);
        return reloadLibrary(current, service);
      },
      () => changeTab(current, { error: "Could not restore. Check for a duplicate name." }),
    );
  };

  const emptyLine =
    rows.length === 0 && (filter !== "" || isHistory || favourites || entries.length === 0)
      ? filter !== ""
        ? "No matches"
        : isHistory
          ? "Requests from this session appear here."
          : `Save a request with ${keyHint("⌘S")} to keep it here.`
      : "";
  const rootZone = dragging && !narrowed(filters) && rows.some((row) => row.kind === "folder");

  return (
    <aside className="sidebar">
      <Header current={current} space={space} />
      <label className="library-filter">
        <Search size={14} aria-hidden />
        <input
          aria-label="Filter requests"
          placeholder="Filter requests"
          spellCheck={false}
          value={filter}
          onChange={(e) => libraryShown.change(current, { filter: e.target.value })}
        />
      </label>
      <div className="library-switch" role="group" aria-label="Library view">
        {(["Saved", "History"] as const).map((name) => (
          <button
            key={name}
            className="text-button"
            aria-pressed={view === name}
            onClick={() => libraryShown.change(current, { view: name })}
          >
            {name === "Saved" ? <Bookmark size={13} aria-hidden /> : <Clock size={13} aria-hidden />} {name}
          </button>
        ))}
      </div>
      {isHistory ? (
        <HistoryControls space={space} retention={retention} setRetention={setRetention} failed={historyFailed} />
      ) : (
        <SavedRow
          current={current}
          deleted={deleted}
          newCollection={() => setDialog({ path: "", icon: "" })}
          undo={undo}
        />
      )}
      {(entriesFailed || preferencesFailed) && (
        <p className="error library-note">Could not persist space preferences.</p>
      )}
      <div
        className="library-body"
        onDragStart={() => setDragging(true)}
        onDragEnd={() => setDragging(false)}
        onDrop={() => setDragging(false)}
      >
        {emptyLine && <p className="note library-note">{emptyLine}</p>}
        <LibraryTree
          rows={rows}
          history={isHistory}
          actions={actions}
          before={rootZone ? <RootZone actions={actions} /> : null}
        />
      </div>
      {children}
      {dialog && (
        <CollectionDialog
          path={dialog.path}
          icon={dialog.icon}
          lists={{ saved, entries, order }}
          run={runFolder}
          onClose={() => setDialog(null)}
        />
      )}
    </aside>
  );
}

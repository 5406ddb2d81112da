// The library's rows as a keyboard-usable tree. Only the rows in view are in
// the document, so libraries of thousands of requests stay quick.
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, Copy, Folder, Pencil, Trash2 } from "lucide-react";
import { type DragEvent, type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import type { Request } from "../bridge";
import type { Row } from "./tree";

export const ITEM_TYPE = "application/x-vantrel-item";
const ROW_HEIGHT = 28;

export interface TreeActions {
  // Reordering and dragging are offered.
  arrange: boolean;
  drag: boolean;
  // Folder editing and duplication are offered.
  edit: boolean;
  editing: boolean;
  highlighted: string;
  open: (request: Request) => void;
  remove: (request: Request) => void;
  move: (siblings: string[], at: number, step: -1 | 1) => void;
  editFolder: (path: string, icon: string) => void;
  duplicateFolder: (path: string, icon: string) => void;
  drop: (target: string, dragged: string) => void;
  toggle: (path: string) => void;
}

const dragged = (event: DragEvent) => event.dataTransfer.types.includes(ITEM_TYPE);

// Folder headings and the root zone take drops and show when one is over them.
export function useDropTarget(target: string, actions: TreeActions) {
  const [over, setOver] = useState(false);
  return {
    over,
    handlers: {
      onDragOver: (event: DragEvent) => {
        if (!actions.drag || !dragged(event)) return;
        event.preventDefault();
        setOver(true);
      },
      onDragLeave: () => setOver(false),
      onDrop: (event: DragEvent) => {
        setOver(false);
        if (!actions.drag || !dragged(event)) return;
        event.preventDefault();
        actions.drop(target, event.dataTransfer.getData(ITEM_TYPE));
      },
    },
  };
}

function Arrange({ row, actions }: { row: Extract<Row, { siblings: string[] }>; actions: TreeActions }) {
  if (!actions.arrange || row.siblings.length < 2) return null;
  return (
    <>
      <button
        className="icon-button"
        title="Move up"
        aria-label="Move up"
        disabled={row.at === 0}
        onClick={() => actions.move(row.siblings, row.at, -1)}
      >
        <ArrowUp size={13} aria-hidden />
      </button>
      <button
        className="icon-button"
        title="Move down"
        aria-label="Move down"
        disabled={row.at === row.siblings.length - 1}
        onClick={() => actions.move(row.siblings, row.at, 1)}
      >
        <ArrowDown size={13} aria-hidden />
      </button>
    </>
  );
}

function FolderRow({ row, actions }: { row: Extract<Row, { kind: "folder" }>; actions: TreeActions }) {
  const { folder } = row;
  const target = useDropTarget(folder.path, actions);
  return (
    <div
      className={target.over ? "tree-folder drop-over" : "tree-folder"}
      draggable={actions.drag}
      onDragStart={(e) => e.dataTransfer.setData(ITEM_TYPE, `folder:${folder.path}`)}
      {...target.handlers}
    >
      <button className="tree-toggle" tabIndex={-1} onClick={() => actions.toggle(folder.path)}>
        {row.open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        {folder.icon ? (
          <span className="tree-icon" aria-hidden>
            {folder.icon}
          </span>
        ) : (
          <Folder size={14} aria-hidden />
        )}
        <span className="tree-name">{folder.name}</span>
      </button>
      <span className="arrange">
        <Arrange row={row} actions={actions} />
        {actions.edit && !actions.editing && (
          <button
            className="icon-button"
            title="Edit collection"
            aria-label="Edit collection"
            onClick={() => actions.editFolder(folder.path, folder.icon)}
          >
            <Pencil size={13} aria-hidden />
          </button>
        )}
        {actions.edit && (
          <button
            className="icon-button"
            title="Duplicate collection"
            aria-label="Duplicate collection"
            onClick={() => actions.duplicateFolder(folder.path, folder.icon)}
          >
            <Copy size={13} aria-hidden />
          </button>
        )}
      </span>
    </div>
  );
}

function LeafRow({
  row,
  actions,
  history,
}: {
  row: Extract<Row, { kind: "leaf" }>;
  actions: TreeActions;
  history: boolean;
}) {
  const { request } = row.item;
  const current = !history && request.Name !== "" && request.Name === actions.highlighted;
  return (
    <div
      className={current ? "tree-leaf current" : "tree-leaf"}
      draggable={actions.drag && request.ID !== ""}
      onDragStart={(e) => e.dataTransfer.setData(ITEM_TYPE, `request:${request.ID}`)}
    >
      <button className="tree-open" tabIndex={-1} title={request.URL} onClick={() => actions.open(request)}>
        <strong>{request.Method}</strong> {request.Favorite ? "★ " : ""}
        {row.item.name || request.URL}
      </button>
      {!history && (
        <span className="arrange">
          <Arrange row={row} actions={actions} />
          <button
            className="icon-button"
            title="Delete request"
            aria-label="Delete request"
            onClick={() => actions.remove(request)}
          >
            <Trash2 size={13} aria-hidden />
          </button>
        </span>
      )}
    </div>
  );
}

interface Props {
  rows: Row[];
  history: boolean;
  actions: TreeActions;
  // Shown above the rows (the root drop zone).
  before?: ReactNode;
}

function keyed(row: Row): string {
  return row.kind === "folder" ? `f:${row.folder.path}` : `r:${row.item.request.ID}:${row.item.request.Name}:${row.at}`;
}

export function LibraryTree({ rows, history, actions, before }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState(0);
  const focusing = useRef(false);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
  });
  const shown = Math.min(active, rows.length - 1);

  useEffect(() => {
    if (!focusing.current) return;
    focusing.current = false;
    scroller.current?.querySelector<HTMLElement>(`[data-index="${shown}"]`)?.focus();
  });

  const moveTo = (index: number) => {
    const next = Math.max(0, Math.min(rows.length - 1, index));
    setActive(next);
    virtual.scrollToIndex(next);
    focusing.current = true;
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget.querySelector(`[data-index="${shown}"]`)) return;
    const row = rows[shown];
    if (row === undefined) return;
    const key = event.key;
    if (key === "ArrowDown") moveTo(shown + 1);
    else if (key === "ArrowUp") moveTo(shown - 1);
    else if (key === "Home") moveTo(0);
    else if (key === "End") moveTo(rows.length - 1);
    else if (key === "ArrowRight" && row.kind === "folder" && !row.open) actions.toggle(row.folder.path);
    else if (key === "ArrowLeft" && row.kind === "folder" && row.open) actions.toggle(row.folder.path);
    else if (key === "Enter" && row.kind === "folder") actions.toggle(row.folder.path);
    else if (key === "Enter" && row.kind === "leaf") actions.open(row.item.request);
    else return;
    event.preventDefault();
  };

  return (
    <div className="library-list" ref={scroller}>
      {before}
      <div
        role="tree"
        aria-label="Library"
        onKeyDown={onKey}
        style={{ height: virtual.getTotalSize(), position: "relative" }}
      >
        {virtual.getVirtualItems().map((slot) => {
          const row = rows[slot.index];
          return (
            <div
              key={keyed(row)}
              role="treeitem"
              aria-level={row.depth + 1}
              aria-expanded={row.kind === "folder" ? row.open : undefined}
              aria-selected={row.kind === "leaf" && !history && row.item.request.Name === actions.highlighted}
              data-index={slot.index}
              tabIndex={slot.index === shown ? 0 : -1}
              className="tree-row"
              style={{ transform: `translateY(${slot.start}px)`, paddingLeft: 8 + row.depth * 14 }}
              onFocus={(e) => e.target === e.currentTarget && setActive(slot.index)}
            >
              {row.kind === "folder" ? (
                <FolderRow row={row} actions={actions} />
              ) : (
                <LeafRow row={row} actions={actions} history={history} />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

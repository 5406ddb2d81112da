// The command palette: every workspace command and every saved request of
// the space, searched by name and run from the keyboard.
import { useVirtualizer } from "@tanstack/react-virtual";
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { keyHint, useModal } from "../shared";
import { useSpace, useTab } from "../tabs";
import { commandPalette } from "./state";
import { useWorkbench } from "./context";
import { type Command, matchingCommands, movedHighlight, paletteCommands } from "./palette";

const ROW_HEIGHT = 32;

export function Palette({ focusURL }: { focusURL: () => void }) {
  const workbench = useWorkbench();
  const { id } = workbench;
  const space = useTab(id, (tab) => tab.space);
  const library = useSpace(space, (state) => state.library);
  const [search, setSearch] = useState("");
  const [highlight, setHighlight] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);

  // Built once per opening: the palette acts on the tab as it was opened.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const commands = useMemo(() => paletteCommands({ workbench, library, focusURL }), [library]);
  const shown = useMemo(() => matchingCommands(commands, search), [commands, search]);
  const virtual = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
  });
  useEffect(() => {
    if (shown.length > 0) virtual.scrollToIndex(highlight, { align: "auto" });
  }, [highlight, shown.length, virtual]);

  const dismiss = () => commandPalette.change(id, { open: false });
  // A command runs once the palette has closed, when the page behind takes
  // the focus again.
  const chosen = useRef<(() => void) | null>(null);
  const run = (command: Command) => {
    chosen.current = command.run;
    dismiss();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((at) => movedHighlight(at, event.key === "ArrowDown" ? 1 : -1, shown.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (shown[highlight]) run(shown[highlight]);
    }
  };

  const { ref, open } = useModal(dismiss, chosen);

  return (
    <dialog
      ref={ref}
      className="dialog palette"
      aria-label="Command palette"
      onKeyDown={onKeyDown}
      // A press outside the palette, on the backdrop, dismisses it.
      onMouseDown={(e) => e.target === e.currentTarget && dismiss()}
    >
      {open && (
        <div className="palette-body">
          <input
            aria-label="Search commands"
            placeholder="Search commands and saved requests"
            autoFocus
            spellCheck={false}
            autoComplete="off"
            role="combobox"
            aria-expanded
            aria-controls={`palette-${id}`}
            aria-activedescendant={shown.length > 0 ? `palette-${id}-${highlight}` : undefined}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setHighlight(0);
            }}
          />
          {shown.length === 0 ? (
            <p className="note palette-empty">No matching commands</p>
          ) : (
            <div className="palette-list" ref={scroller} role="listbox" id={`palette-${id}`} aria-label="Commands">
              <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
                {virtual.getVirtualItems().map((item) => {
                  const command = shown[item.index];
                  return (
                    <div
                      key={item.key}
                      id={`palette-${id}-${item.index}`}
                      role="option"
                      aria-selected={item.index === highlight}
                      className="palette-row"
                      style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => run(command)}
                    >
                      <span className="palette-name">{command.name}</span>
                      {command.shortcut && <kbd>{command.shortcut}</kbd>}
                    </div>
                  );
                })}
              </div>
            </div>
          )}
          <footer className="palette-footer">
            <span className="note">Vantrel 0.3.0</span>
            <button type="button" className="text-button" onClick={dismiss}>
              Close <kbd aria-hidden>{keyHint("Esc")}</kbd>
            </button>
          </footer>
        </div>
      )}
    </dialog>
  );
}

// The form every small dialog shares: a bold title, its fields, and a footer
// with "Cancel" and the primary button. It is the platform's modal dialog:
// the page behind it is inert, Tab stays inside, Escape cancels wherever the
// focus is, and the focus goes back where it was when the dialog closes.
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1']), [contenteditable='true']";

// How many modal dialogs the window shows: while any is, nothing behind it
// takes shortcuts, whichever feature opened it.
let openModals = 0;
export const anyDialogOpen = (): boolean => openModals > 0;

// Opens the dialog that `ref` names as a modal one while it is mounted.
// `open` turns true once it is: what renders then can take the focus (a
// closed dialog's fields cannot). `closed`, when given, runs once the page
// behind takes keys and focus again.
export function useModal(onCancel: () => void, closed?: { current: (() => void) | null }) {
  const ref = useRef<HTMLDialogElement>(null);
  const [open, setOpen] = useState(false);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (dialog === null) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.showModal();
    openModals += 1;
    setOpen(true);
    // The dialog closes when its owner stops rendering it, not by itself.
    const onCancelEvent = (event: Event) => {
      event.preventDefault();
      cancel.current();
    };
    // Tab goes round inside the dialog, never out to the browser's own bar.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const stops = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
        (element) => !element.matches(":disabled") && element.getClientRects().length > 0,
      );
      if (stops.length === 0) return;
      const [first, last] = [stops[0], stops[stops.length - 1]];
      const at = document.activeElement;
      if (event.shiftKey ? at === first || at === dialog : at === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    dialog.addEventListener("cancel", onCancelEvent);
    dialog.addEventListener("keydown", onKey);
    return () => {
      openModals -= 1;
      dialog.removeEventListener("cancel", onCancelEvent);
      dialog.removeEventListener("keydown", onKey);
      if (dialog.open) dialog.close();
      if (before?.isConnected) before.focus();
      // What the caller chose last, read as the dialog closes.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      closed?.current?.();
    };
    // Opened once, when mounted; `closed` is the caller's for the dialog's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { ref, open };
}

interface Props {
  title: string;
  // No primary button when absent.
  primary?: string;
  disabled: boolean;
  onCancel: () => void;
  onSubmit: () => void;
  children?: ReactNode;
  // Further footer buttons, before and after the cancel button.
  extra?: ReactNode;
  after?: ReactNode;
  cancel?: string;
  // 620 px instead of 380 px.
  wide?: boolean;
  // The cancel button waits, as while the dialog's work runs.
  busy?: boolean;
}

export function Dialog(props: Props) {
  const { title, primary, disabled, onCancel, onSubmit, children } = props;
  const { ref, open } = useModal(() => {
    if (!props.busy) onCancel();
  });
  return (
    <dialog ref={ref} className={props.wide ? "dialog wide" : "dialog"} aria-label={title}>
      {open && (
        <form
          className="dialog-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!disabled && primary !== undefined) onSubmit();
          }}
        >
          <h2>{title}</h2>
          <div className="dialog-body">{children}</div>
          <footer className="dialog-footer">
            {props.extra}
            <button type="button" className="text-button" onClick={onCancel} disabled={props.busy}>
              {props.cancel ?? "Cancel"}
            </button>
            {props.after}
            {primary !== undefined && (
              <button type="submit" className="primary" disabled={disabled} autoFocus={children === undefined}>
                {primary}
              </button>
            )}
          </footer>
        </form>
      )}
    </dialog>
  );
}

// The form every small dialog shares: a bold title, its fields, and a footer
// with "Cancel" and the primary button. Escape cancels.
import type { ReactNode } from "react";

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
  wide?: boolean;
}

export function Dialog(props: Props) {
  const { title, primary, disabled, onCancel, onSubmit, children } = props;
  return (
    <div className="backdrop">
      <form
        className={props.wide ? "dialog wide" : "dialog"}
        role="dialog"
        aria-label={title}
        onSubmit={(e) => {
          e.preventDefault();
          if (!disabled && primary !== undefined) onSubmit();
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") onCancel();
        }}
      >
        <h2>{title}</h2>
        {children}
        <footer className="dialog-footer">
          {props.extra}
          <button type="button" className="text-button" onClick={onCancel}>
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
    </div>
  );
}

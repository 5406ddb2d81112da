// The form every small dialog shares: a bold title, its fields, and a footer
// with "Cancel" and the primary button. Escape cancels.
import type { ReactNode } from "react";

interface Props {
  title: string;
  primary: string;
  disabled: boolean;
  onCancel: () => void;
  onSubmit: () => void;
  children?: ReactNode;
  // Further footer buttons, before "Cancel".
  extra?: ReactNode;
}

export function Dialog({ title, primary, disabled, onCancel, onSubmit, children, extra }: Props) {
  return (
    <div className="backdrop">
      <form
        className="dialog"
        role="dialog"
        aria-label={title}
        onSubmit={(e) => {
          e.preventDefault();
          if (!disabled) onSubmit();
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") onCancel();
        }}
      >
        <h2>{title}</h2>
        {children}
        <footer className="dialog-footer">
          {extra}
          <button type="button" className="text-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={disabled} autoFocus={children === undefined}>
            {primary}
          </button>
        </footer>
      </form>
    </div>
  );
}

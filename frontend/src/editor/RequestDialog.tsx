// The request editor's confirmation and path dialogs: one form for all.
export type DialogKey =
  | "Save"
  | "Move"
  | "Duplicate"
  | "Discard"
  | "Delete"
  | "Clear tabs"
  | "Confirm send"
  | "Confirm schema"
  | "Store"
  | "Forget";

export const PATH_DIALOGS: ReadonlySet<DialogKey> = new Set(["Save", "Move", "Duplicate"]);

interface Props {
  title: string;
  primary: string;
  withPath: boolean;
  text: string;
  onText: (text: string) => void;
  disabled: boolean;
  onCancel: () => void;
  onSubmit: () => void;
}

export function RequestDialog({ title, primary, withPath, text, onText, disabled, onCancel, onSubmit }: Props) {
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
      >
        <h2>{title}</h2>
        {withPath && (
          <>
            <input
              autoFocus
              className="code"
              aria-label="Request path"
              placeholder="Collection / Folder / Request"
              spellCheck={false}
              value={text}
              onChange={(e) => onText(e.target.value)}
            />
            <p className="note">
              Use / to create collections and nested folders. URL, headers, all body drafts and filenames are saved
              locally in plain text. Remove secrets first. Auth credentials are excluded.
            </p>
          </>
        )}
        <footer className="dialog-footer">
          <button type="button" className="text-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={disabled} autoFocus={!withPath}>
            {primary}
          </button>
        </footer>
      </form>
    </div>
  );
}

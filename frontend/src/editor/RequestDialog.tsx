// The request editor's confirmation and path dialogs.
import { Dialog } from "../frame/Dialog";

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

export function RequestDialog({ withPath, text, onText, ...form }: Props) {
  return (
    <Dialog {...form}>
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
    </Dialog>
  );
}

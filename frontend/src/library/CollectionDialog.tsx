// The collection dialog: a new collection, or an existing folder's path and
// icon, and removing a folder that is empty.
import { Folder } from "lucide-react";
import { useState } from "react";
import { errorText } from "../bridge";
import { Dialog, normalisedPath } from "../shared";
import { type FolderChange, type FolderLists, isEmptyFolder } from "./folders";

const ICONS = ["📦", "🚀", "🌐", "🔐", "🧪", "⚡", "🛒", "🛠️"];

interface Props {
  // The existing path, "" for a new collection, and its entry's icon.
  path: string;
  icon: string;
  lists: FolderLists;
  run: (change: FolderChange) => Promise<void>;
  onClose: () => void;
}

export function CollectionDialog({ path, icon, lists, run, onClose }: Props) {
  const [text, setText] = useState(path);
  const [chosen, setChosen] = useState(icon);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const editing = path !== "";
  const target = normalisedPath(text);
  const submit = (to: string) => {
    setWorking(true);
    run({ from: path, to, icon: chosen, duplicate: false }).then(onClose, (failure) => {
      setError(errorText(failure));
      setWorking(false);
    });
  };
  const remove = editing && isEmptyFolder(lists, path) && (
    <button type="button" className="text-button" disabled={working} onClick={() => submit("")}>
      Remove empty folder
    </button>
  );
  return (
    <Dialog
      title={editing ? "Edit collection" : "New collection"}
      primary={editing ? "Save changes" : "Create collection"}
      disabled={working || target === ""}
      onCancel={onClose}
      onSubmit={() => submit(target)}
      extra={remove}
    >
      <label className="field">
        Collection path
        <input
          autoFocus
          aria-label="Collection path"
          placeholder="Shop / Orders"
          spellCheck={false}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <p className="note">Use / for nested folders. Renaming moves all saved requests inside.</p>
      <div className="icon-choice" role="group" aria-label="Collection icon">
        <button type="button" aria-label="Default folder" aria-pressed={chosen === ""} onClick={() => setChosen("")}>
          <Folder size={14} aria-hidden /> Default
        </button>
        {ICONS.map((emoji) => (
          <button key={emoji} type="button" aria-pressed={chosen === emoji} onClick={() => setChosen(emoji)}>
            {emoji}
          </button>
        ))}
      </div>
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}

// The window: the spaces it has shown, the space picker and dialog, and the
// appearance control.
import { useEffect, useRef, useState } from "react";
import { errorText, keys, readText, service, writeText } from "../bridge";
import { Announcer, Dialog, temporarySpace, temporaryWindow } from "../shared";
import { startSpace } from "../tabs";
import { Appearance } from "./Appearance";
import { Space } from "./Space";

const globalService = service("");

interface Dialog {
  rename: boolean;
  name: string;
  error: string;
}

export function App() {
  const [spaces, setSpaces] = useState<Record<string, string>>({ "": "Personal" });
  const [active, setActive] = useState("");
  const [shown, setShown] = useState<string[]>(() => {
    startSpace("");
    return [""];
  });
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [pickerError, setPickerError] = useState("");
  // Spaces kept in folders, by ID.
  const [folders, setFolders] = useState<Record<string, string>>({});
  const readFolders = () => globalService.FolderSpaces().then(setFolders, (error) => setPickerError(errorText(error)));

  const switchTo = (id: string) => {
    startSpace(id);
    setActive(id);
    setShown((list) => (list.includes(id) ? list : [...list, id]));
    if (!temporaryWindow) writeText(keys.active, id);
  };

  useEffect(() => {
    const stored = temporaryWindow ? temporarySpace : readText(keys.active);
    globalService.Spaces().then(
      (map) => {
        setSpaces(map);
        if (stored !== null && stored in map) {
          startSpace(stored);
          setActive(stored);
          setShown((list) => (list.includes(stored) ? list : [...list, stored]));
        }
      },
      (error) => setPickerError(errorText(error)),
    );
    void readFolders();
  }, []);

  const choose = (value: string) => {
    if (value === "window") {
      service(active)
        .OpenWindow()
        .catch((error) => setPickerError(errorText(error)));
    } else if (value === "+" || value === "rename") {
      setDialog({ rename: value === "rename", name: value === "rename" ? spaces[active] : "", error: "" });
    } else {
      switchTo(value);
    }
  };

  const picker = (
    <select className="space-picker" aria-label="Space" value={active} onChange={(e) => choose(e.target.value)}>
      {Object.entries(spaces).map(([id, name]) => (
        <option key={id} value={id}>
          {id in folders ? `${name} · folder` : name}
        </option>
      ))}
      <option value="window">Open in new window…</option>
      <option value="+">+ New space…</option>
      {active !== "" && <option value="rename">Rename space…</option>}
    </select>
  );

  return (
    <>
      {shown.map((id) => (
        <Space
          key={id}
          space={id}
          active={id === active}
          kept={id in folders}
          keysBlocked={dialog !== null}
          picker={picker}
        />
      ))}
      <Appearance />
      <Announcer />
      {dialog && (
        <SpaceDialog
          dialog={dialog}
          onChange={setDialog}
          onDone={(id, name) => {
            setSpaces((map) => ({ ...map, [id]: name }));
            switchTo(id);
            setDialog(null);
          }}
          onFolder={(id) => {
            void readFolders();
            void globalService.Spaces().then(setSpaces);
            switchTo(id);
            setDialog(null);
          }}
          active={active}
        />
      )}
      {pickerError && (
        <button className="picker-error" onClick={() => setPickerError("")}>
          {pickerError}
        </button>
      )}
    </>
  );
}

function SpaceDialog({
  dialog,
  onChange,
  onDone,
  onFolder,
  active,
}: {
  dialog: Dialog;
  onChange: (dialog: Dialog | null) => void;
  onDone: (id: string, name: string) => void;
  onFolder: (id: string) => void;
  active: string;
}) {
  const name = dialog.name.trim();
  const pending = useRef(false);
  const submit = () => {
    if (name === "" || pending.current) return;
    pending.current = true;
    globalService.NameSpace(dialog.rename ? active : "", name).then(
      (id) => onDone(id, name),
      (error) => {
        pending.current = false;
        onChange({ ...dialog, error: errorText(error) });
      },
    );
  };
  // The folder chooser answers "" when cancelled.
  const inFolder = (chosen: Promise<string>) =>
    chosen.then(
      (id) => id !== "" && onFolder(id),
      (error) => onChange({ ...dialog, error: errorText(error) }),
    );
  const title = dialog.rename ? "Rename space" : "New local space";
  return (
    <Dialog
      title={title}
      primary={dialog.rename ? "Rename" : "Create"}
      disabled={name === ""}
      onCancel={() => onChange(null)}
      onSubmit={submit}
    >
      <label className="field">
        Space name
        <input
          autoFocus
          aria-label="Space name"
          value={dialog.name}
          onChange={(e) => onChange({ ...dialog, name: e.target.value })}
        />
      </label>
      <p className="note">Each space has its own library, environments, history and tabs.</p>
      {!dialog.rename && <p className="note">A folder keeps the library as plain files, one a request, for git.</p>}
      {!dialog.rename && (
        <div className="button-row">
          <button
            type="button"
            className="text-button"
            disabled={name === ""}
            onClick={() => void inFolder(globalService.NewFolderSpace(name))}
          >
            Keep in a folder…
          </button>
          <button type="button" className="text-button" onClick={() => void inFolder(globalService.OpenFolderSpace())}>
            Open folder…
          </button>
        </div>
      )}
      {dialog.error && <p className="error">{dialog.error}</p>}
    </Dialog>
  );
}

// The current tab's import, export and backup dialog, if one is open.
import type { Service } from "../bridge";
import { authenticationToSend, reloadEnvironments, withoutSecrets } from "../editor";
import { reloadLibrary, useSpace, useTab } from "../tabs";
import { BackupDialog } from "./BackupDialog";
import { CurlDialog } from "./CurlDialog";
import { ExportDialog } from "./ExportDialog";
import { ImportDialog } from "./ImportDialog";
import "./interchange.css";
import { interchangeDialog, openInterchange } from "./state";

interface Props {
  id: number;
  service: Service;
  defaults: string;
}

export function InterchangeDialogs({ id, service, defaults }: Props) {
  const open = interchangeDialog.use(id, (dialog) => dialog.open);
  const initial = interchangeDialog.use(id, (dialog) => dialog.text);
  const space = useTab(id, (tab) => tab.space);
  const saved = useSpace(space, (state) => state.library);
  const environments = useTab(id, (tab) => tab.environments);
  const draft = useTab(id, (tab) => tab.draft);
  const authentication = useTab(id, (tab) => tab.authentication);
  if (open === null) return null;
  const close = () => openInterchange(id, null);
  switch (open) {
    case "Import": {
      const reload = () => {
        void reloadLibrary(id, service);
        void reloadEnvironments(id, service, defaults);
      };
      return <ImportDialog id={id} service={service} reload={reload} onClose={close} />;
    }
    case "Curl":
      return <CurlDialog id={id} service={service} initial={initial} onClose={close} />;
    case "Export":
      return (
        <ExportDialog
          service={service}
          draft={draft}
          authentication={withoutSecrets(authenticationToSend(authentication))}
          onClose={close}
        />
      );
    case "Backup":
      return (
        <BackupDialog service={service} saved={saved} environments={environments} defaults={defaults} onClose={close} />
      );
  }
}

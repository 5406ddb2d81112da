// The tab's environment, keychain variables and references dialogs.
import {
  EnvironmentDialog,
  KeychainDialog,
  ReferencesDialog,
  openVariablesDialog,
  variablesDialog,
} from "../environments";
import { tabOf, useStore, useTab } from "../tabs";
import { reloadEnvironments, reloadLibrary, selectEnvironment } from "./actions";
import { useWorkbench } from "./context";

export function VariablesDialogs() {
  const { id, service, effective, production, setProduction, defaults, setDefaults } = useWorkbench();
  const open = variablesDialog.use(id, (dialog) => dialog.open);
  const environments = useTab(id, (tab) => tab.environments);
  const environment = useTab(id, (tab) => tab.environment);
  const draft = useTab(id, (tab) => tab.draft);
  if (open === null) return null;
  const close = () => openVariablesDialog(id, null);
  if (open === "Keychain")
    return <KeychainDialog service={service} draft={draft} environment={effective} onClose={close} />;
  if (open === "References") {
    // Every open tab of the space reads its environments again, and the library.
    const reload = () => {
      const space = tabOf(id)?.space;
      for (const tab of Object.values(useStore.getState().tabs)) {
        if (tab.space === space) void reloadEnvironments(tab.id, service, defaults);
      }
      void reloadLibrary(id, service);
    };
    return (
      <ReferencesDialog
        id={id}
        service={service}
        environments={environments}
        effective={effective}
        reload={reload}
        onClose={close}
      />
    );
  }
  const settings = {
    service,
    environments,
    selected: environment,
    production,
    setProduction,
    defaults,
    setDefaults,
    select: (name: string) => {
      selectEnvironment(id, name);
      return reloadEnvironments(id, service, defaults);
    },
  };
  return <EnvironmentDialog settings={settings} onClose={close} />;
}

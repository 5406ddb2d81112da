// Environments, variables and credentials: their dialogs and controls.
export { EnvironmentDialog, type EnvironmentSettings } from "./EnvironmentDialog";
export { KeychainDialog } from "./KeychainDialog";
export { ReferencesDialog } from "./ReferencesDialog";
export { SessionControls } from "./SessionControls";
export { type VariablesDialog, openVariablesDialog, variablesDialog } from "./state";
export { isSensitiveName, matchesProduction } from "./variables";

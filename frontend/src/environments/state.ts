// Which of the variables dialogs a tab has open.
import { tabSlice } from "../tabs";

export type VariablesDialog = "Environment" | "Keychain" | "References";

export const variablesDialog = tabSlice<{ open: VariablesDialog | null }>("variables", { open: null });

export const openVariablesDialog = (id: number, open: VariablesDialog | null): void =>
  variablesDialog.change(id, { open });

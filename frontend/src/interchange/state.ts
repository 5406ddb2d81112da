// Which import, export or backup dialog a tab has open, and the text an
// import starts from.
import { offerCommands, tabSlice } from "../tabs";

export type InterchangeDialog = "Import" | "Curl" | "Export" | "Backup";

export const interchangeDialog = tabSlice<{ open: InterchangeDialog | null; text: string }>("interchange", {
  open: null,
  text: "",
});

export const openInterchange = (id: number, open: InterchangeDialog | null, text = ""): void =>
  interchangeDialog.change(id, { open, text });

offerCommands({ openInterchange });

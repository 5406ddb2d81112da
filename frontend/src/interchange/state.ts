// Which import, export or backup dialog a tab has open, and the text an
// import starts from.
import { type Commands, offerCommands, tabSlice } from "../tabs";

export type InterchangeDialog = Parameters<Commands["openInterchange"]>[1];

export const interchangeDialog = tabSlice<{ open: InterchangeDialog | null; text: string }>("interchange", {
  open: null,
  text: "",
});

export const openInterchange = (id: number, open: InterchangeDialog | null, text = ""): void =>
  interchangeDialog.change(id, { open, text });

offerCommands({ openInterchange });

// Import, export and backup: their dialogs and the code generation.
export { InterchangeDialogs } from "./InterchangeDialogs";
export { openInterchange } from "./state";

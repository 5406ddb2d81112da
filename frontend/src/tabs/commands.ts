// What a feature offers to the features before it in the layers, which may
// not import it: each command named here, in one place, and carried out by
// the feature that registers it when it loads.
export interface Commands {
  // Opens an import, export or backup dialog, with the text an import starts from.
  openInterchange(id: number, dialog: "Import" | "Curl" | "Export" | "Backup", text?: string): void;
  // Opens the command palette.
  openPalette(id: number): void;
}

const registered: Partial<Commands> = {};

export function offerCommands(commands: Partial<Commands>): void {
  Object.assign(registered, commands);
}

export function runCommand<K extends keyof Commands>(name: K, ...args: Parameters<Commands[K]>): void {
  const command = registered[name] as ((...given: Parameters<Commands[K]>) => void) | undefined;
  if (command === undefined) throw new Error(`No feature offers ${name}`);
  command(...args);
}

// A request or folder path as typed: pieces between "/" trimmed, empty
// pieces dropped.
export const normalisedPath = (text: string): string =>
  text
    .split("/")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .join("/");

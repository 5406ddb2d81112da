// Which views a result offers, which one a send shows, and the texts of the
// status bar.
import type { Result } from "../bridge";
import { prettyJSON } from "../shared";

export type View =
  | "Image"
  | "File"
  | "Pretty"
  | "Raw"
  | "Tree"
  | "HTML"
  | "Filter"
  | "Headers"
  | "Checks"
  | "Events"
  | "Messages"
  | "Links"
  | "Redirects"
  | "Stats"
  | "Compare";

const startsWith = (text: string, marks: string) => {
  const first = /\S/.exec(text);
  return first !== null && marks.includes(first[0]);
};
const readable = (result: Result) => !result.Binary && !result.Truncated;

export function offeredViews(result: Result, pinned: boolean): View[] {
  const views: View[] = [];
  // A WebSocket's body is the messages it received, as events.
  if (result.Socket !== null) {
    views.push("Messages", "Raw");
    if (result.DownloadID !== "") views.push("Events");
    views.push("Headers");
    if (result.Checks.length > 0 || result.Captured.length > 0) views.push("Checks");
    if (result.Stats !== "") views.push("Stats");
    return views;
  }
  if (result.Image !== "") views.push("Image");
  else if (result.Binary) views.push("File");
  else views.push("Pretty", "Raw");
  if (readable(result) && startsWith(result.Body, "[{")) views.push("Tree");
  if (result.HTML !== "") views.push("HTML");
  if (readable(result) && startsWith(result.Body, "[{<")) views.push("Filter");
  if (!result.Binary && result.DownloadID !== "" && isEventStreamAnswer(result.Headers)) views.push("Events");
  views.push("Headers");
  if (result.Checks.length > 0 || result.Captured.length > 0) views.push("Checks");
  if (result.Links.length > 0) views.push("Links");
  if (result.Journey.length > 0) views.push("Redirects");
  if (result.Stats !== "") views.push("Stats");
  if (pinned && readable(result)) views.push("Compare");
  return views;
}

export function viewAfterSend(result: Result, pinned: boolean): View {
  if (result.Socket !== null) return "Messages";
  if (pinned && readable(result)) return "Compare";
  if (result.Image !== "") return "Image";
  return result.Binary ? "File" : "Pretty";
}

export const isErrorStatus = (status: string): boolean => Number(status.charAt(0)) >= 4;

export const plural = (count: number, one: string, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

export const sizeText = (result: Result): string =>
  `${result.Bytes.toLocaleString("en-US")} B${result.Truncated && !result.Binary ? " · preview limited" : ""}`;

// The content types named in a header block.
const contentTypes = (headers: string): string[] =>
  headers
    .split("\n")
    .filter((line) => /^content-type\s*:/i.test(line))
    .map((line) => line.slice(line.indexOf(":") + 1).toLowerCase());

export const isEventStreamAnswer = (headers: string): boolean =>
  contentTypes(headers).some((type) => type.trim().startsWith("text/event-stream"));

export function prettyFormat(headers: string): string {
  const types = contentTypes(headers);
  if (types.some((type) => type.includes("xml"))) return "xml";
  if (types.some((type) => type.includes("yaml"))) return "yaml";
  return "json";
}

export const isHTMLBody = (headers: string, body: string): boolean =>
  contentTypes(headers).some((type) => type.includes("text/html")) || /^\s*<(!doctype html|html)/i.test(body);

// The text the Pretty, Raw and Headers views show and copy.
export function shownText(view: View, result: Result): string {
  if (view === "Headers") return result.Headers;
  if (result.Binary) return "Binary response";
  return view === "Pretty" ? prettyJSON(result.Body) : result.Body;
}

// Rejects where the clipboard is not reachable.
export const copyText = (text: string): Promise<void> =>
  Promise.resolve().then(() => navigator.clipboard.writeText(text));

import { expect, test } from "vitest";
import { type Result, toResult } from "../bridge";
import { isErrorStatus, isHTMLBody, offeredViews, prettyFormat, shownText, sizeText, viewAfterSend } from "./views";

const result = (change: Partial<Result>): Result => ({ ...toResult({}), Status: "200 OK", ...change });

test.each([
  ["JSON", { Body: ' {"a":1}', Stats: "dns 1 ms" }, false, ["Pretty", "Raw", "Tree", "Filter", "Headers", "Stats"]],
  ["truncated JSON", { Body: "[1,", Truncated: true }, true, ["Pretty", "Raw", "Headers"]],
  [
    "markup with links",
    { Body: "<p>", HTML: "<p>", Links: ["https://x"] },
    false,
    ["Pretty", "Raw", "HTML", "Filter", "Headers", "Links"],
  ],
  ["an image", { Image: "data:image/png;base64,AA", Binary: true }, true, ["Image", "Headers"]],
  ["a binary file", { Binary: true, Filename: "a.bin", Journey: ["301"] }, true, ["File", "Headers", "Redirects"]],
  ["pinned text", { Body: "plain" }, true, ["Pretty", "Raw", "Headers", "Compare"]],
  [
    "a closed WebSocket",
    { Body: "event: text\ndata: {}\n\n", DownloadID: "d", Stats: "s", Socket: toResult({ Socket: {} }).Socket },
    true,
    ["Messages", "Raw", "Events", "Headers", "Stats"],
  ],
])("%s offers its views", (_, change, pinned, views) => {
  expect(offeredViews(result(change), pinned)).toEqual(views);
});

test.each([
  [{ Body: "{}" }, false, "Pretty"],
  [{ Image: "data:x", Binary: true }, false, "Image"],
  [{ Binary: true }, false, "File"],
  [{ Body: "{}" }, true, "Compare"],
  [{ Binary: true }, true, "File"],
  [{ Body: "{", Truncated: true }, true, "Pretty"],
  [{ Socket: toResult({ Socket: {} }).Socket }, true, "Messages"],
])("a send shows %j (pinned %s) as %s", (change, pinned, view) => {
  expect(viewAfterSend(result(change), pinned)).toBe(view);
});

test("status, size and the shown texts", () => {
  expect([isErrorStatus("404 Not Found"), isErrorStatus("503"), isErrorStatus("302 Found"), isErrorStatus("")]).toEqual(
    [true, true, false, false],
  );
  expect(sizeText(result({ Bytes: 1234567, Truncated: true }))).toBe("1,234,567 B · preview limited");
  expect(sizeText(result({ Bytes: 3, Truncated: true, Binary: true }))).toBe("3 B");
  const binary = result({ Binary: true, Headers: "A: 1" });
  expect([shownText("Pretty", binary), shownText("Headers", binary)]).toEqual(["Binary response", "A: 1"]);
  expect(shownText("Pretty", result({ Body: '{"a":1}' }))).toBe('{\n  "a": 1\n}');
  expect(shownText("Raw", result({ Body: '{"a":1}' }))).toBe('{"a":1}');
});

test.each([
  ["Content-Type: application/atom+xml", "xml"],
  ["content-type: text/yaml; charset=utf-8", "yaml"],
  ["Content-Type: application/json\nX-Note: xml", "json"],
])("pretty language for %j", (headers, format) => {
  expect(prettyFormat(headers)).toBe(format);
});

test("HTML is told by its content type or its first tag", () => {
  expect(isHTMLBody("Content-Type: TEXT/HTML", "<x/>")).toBe(true);
  expect(isHTMLBody("", "  <!DOCTYPE html><p>")).toBe(true);
  expect(isHTMLBody("Content-Type: application/xml", "<?xml version='1.0'?><a/>")).toBe(false);
});

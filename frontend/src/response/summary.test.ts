import { expect, test } from "vitest";
import { prettyJSON } from "../shared";
import { ignoreList } from "./CompareView";
import { jsonSummary } from "./summary";

test("changes are listed by path", () => {
  const left = '{"id":1,"items":[1,2],"meta":{"at":"x"},"gone":true,"type":1}';
  const right = '{"id":2,"items":[1],"meta":{"at":"x","new-key":0},"type":"1"}';
  expect(jsonSummary(left, right)).toEqual({
    total: 5,
    changes: ["Changed $.id", "Removed $.items[1]", 'Added $.meta["new-key"]', "Removed $.gone", "Changed $.type"],
  });
});

test.each([
  ["a syntax error", "{", "{}"],
  ["a repeated key", '{"a":1,"a":2}', "{}"],
  ["deep nesting", "[".repeat(81) + "]".repeat(81), "[]"],
])("no summary with %s", (_, left, right) => {
  expect(jsonSummary(left, right)).toBeNull();
});

test("ignoring a key that differs drops its changes", () => {
  const pinned = '{"at":"1","id":1,"rows":[{"at":"2"}]}';
  const current = '{"id":1,"at":"3","rows":[{"at":"4"}]}';
  const summary = (ignored: string) => {
    const options = { sortKeys: true, dropKeys: ignoreList(ignored) };
    return jsonSummary(prettyJSON(pinned, options), prettyJSON(current, options))?.total;
  };
  expect(summary("")).toBe(2);
  expect(summary(" at , ,")).toBe(0);
});

test("only the first 100 changes are kept", () => {
  const left = JSON.stringify(Array.from({ length: 150 }, (_, i) => i));
  const right = JSON.stringify(Array.from({ length: 150 }, (_, i) => i + 1));
  const summary = jsonSummary(left, right)!;
  expect([summary.total, summary.changes.length]).toEqual([150, 100]);
});

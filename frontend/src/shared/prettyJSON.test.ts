import { expect, test } from "vitest";
import { prettyJSON } from "./prettyJSON";

test("leaves keep their spelling; empty containers stay as written", () => {
  expect(prettyJSON('{"a":1E+3,"b":{ },"c":[],"d":"\\u00e9","e":[true,null,-0.50]}')).toBe(
    '{\n  "a": 1E+3,\n  "b": { },\n  "c": [],\n  "d": "\\u00e9",\n  "e": [\n    true,\n    null,\n    -0.50\n  ]\n}',
  );
});

test.each([
  ["a syntax error", '{"a":1,}'],
  ["comments", '{"a":1 /* x */}'],
  ["not JSON", "plain text"],
  ["more than 80 levels", "[".repeat(81) + "]".repeat(81)],
  ["more than 300,000 characters", `["${"x".repeat(300_000)}"]`],
])("returns %s unchanged", (_, text) => {
  expect(prettyJSON(text)).toBe(text);
});

test("80 levels still print", () => {
  expect(prettyJSON("[".repeat(80) + "]".repeat(80))).not.toBe("[".repeat(80) + "]".repeat(80));
});

test("dropped keys leave every level; sorting orders by key", () => {
  expect(prettyJSON('{"b":{"id":1},"id":2,"a":[{"id":3,"z":1}]}', { dropKeys: new Set(["id"]), sortKeys: true })).toBe(
    '{\n  "a": [\n    {\n      "z": 1\n    }\n  ],\n  "b": {}\n}',
  );
});

test("the one-pass layout matches the tree printer", () => {
  const text = ' { "a" : [ 1 , { } , [ ] , "x\\"y" ], "b":{"c":{"d":[true,false,null,-1.5e-3]}}, "e" : "" } ';
  const byTree = prettyJSON(text, { dropKeys: new Set(["not there"]) });
  expect(prettyJSON(text)).toBe(byTree);
  expect(byTree).toContain('"a": [\n    1,\n    { },\n    [ ],\n    "x\\"y"\n  ]');
});

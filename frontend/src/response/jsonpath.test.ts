import { expect, test } from "vitest";
import { evaluateJSONPath } from "./jsonpath";

const body =
  '{"items":[{"name":"a","price":1.50,"stock":true},{"name":"b^","price":30},{"name":"c","price":5E0,"stock":0}]}';

test.each([
  ["$..name", 3, '[\n  "a",\n  "b^",\n  "c"\n]'],
  ["$.items[?@.price < 20 && @.stock].price", 2, "[\n  1.50,\n  5E0\n]"],
  ["$.items[0,2].name", 2, '[\n  "a",\n  "c"\n]'],
  ['$.items[?match(@.name, "b^")].name', 1, '[\n  "b^"\n]'],
  ['$.items[?search(@.name, "^a")].name', 0, "[]"],
  ["$.missing", 0, "[]"],
])("%s keeps each match as written", (expression, count, text) => {
  expect(evaluateJSONPath(body, expression)).toEqual({ count, text });
});

test("limits and failures", () => {
  expect(evaluateJSONPath("<a/>", "$")).toEqual({ error: "Expected a JSON response." });
  const longest = "$" + ".a".repeat(2047) + "b";
  expect(longest).toHaveLength(4096);
  expect(evaluateJSONPath("{}", longest)).toEqual({ count: 0, text: "[]" });
  expect(evaluateJSONPath("{}", longest + "c")).toEqual({ error: "Filter exceeds 4096 characters." });
  expect(evaluateJSONPath("{}", "$[")).toHaveProperty("error");
  const many = JSON.stringify(Array.from({ length: 100_001 }, () => 0));
  expect(evaluateJSONPath(many, "$[*]")).toEqual({
    error: "Filter exceeds 8 MiB or 100,000 matches. Narrow the path.",
  });
});

test("repeated keys take the value JSON keeps, the last one", () => {
  expect(evaluateJSONPath('{"a":1,"a":2}', "$.a")).toEqual({ count: 1, text: "[\n  2\n]" });
});

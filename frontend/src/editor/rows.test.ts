import { describe, expect, test } from "vitest";
import { type Request, blankRequest } from "../bridge";
import {
  bodyType,
  editRow,
  freshRow,
  hasBodyContent,
  pathNames,
  rowsOf,
  shownRow,
  withBodyType,
  withRows,
} from "./rows";

const request = (change: Partial<Request>): Request => ({ ...blankRequest(), ...change });

describe("query rows", () => {
  const draft = request({
    URL: "https://api.test/items?a=1&b=2#top",
    Fields: { Path: { id: "7" }, Query: [{ Position: 1, Raw: "off=x" }], Headers: [] },
  });

  test("switched-off rows sit at their positions between the URL's pairs", () => {
    expect(rowsOf("Query", draft)).toEqual([
      { raw: "a=1", enabled: true },
      { raw: "off=x", enabled: false },
      { raw: "b=2", enabled: true },
    ]);
  });

  test("switching a pair off keeps the fragment and stores the pair at its position", () => {
    const rows = rowsOf("Query", draft).map((row, index) => (index === 0 ? { ...row, enabled: false } : row));
    const next = withRows("Query", draft, rows);
    expect(next.URL).toBe("https://api.test/items?b=2#top");
    expect(next.Fields).toEqual({
      Path: { id: "7" },
      Query: [
        { Position: 0, Raw: "a=1" },
        { Position: 1, Raw: "off=x" },
      ],
      Headers: [],
    });
    expect(rowsOf("Query", next)).toEqual(rows);
  });

  test("with every row off the URL loses its question mark", () => {
    const next = withRows("Query", draft, [{ raw: "a=1", enabled: false }]);
    expect(next.URL).toBe("https://api.test/items#top");
  });

  test("a disabled row past the end goes last; a URL without a query has no rows", () => {
    const far = request({ URL: "http://h/x", Fields: { Path: {}, Query: [{ Position: 9, Raw: "z=" }], Headers: [] } });
    expect(rowsOf("Query", far)).toEqual([{ raw: "z=", enabled: false }]);
    expect(rowsOf("Query", request({ URL: "http://h/x?" }))).toEqual([]);
    expect(rowsOf("Query", request({ URL: "http://h/x#a?b=1" }))).toEqual([]);
  });

  test.each([
    ["a space typed in a value is encoded", "q", "two words", "q=two%20words"],
    ["placeholders stay as typed", "q", "{{a b}}&{{c}}", "q={{a b}}%26{{c}}"],
    ["names are encoded too", "a&b", "", "a%26b="],
  ])("%s", (_, name, value, raw) => {
    expect(editRow("Query", [], 0, name, value)).toEqual([{ raw, enabled: true }]);
  });

  test.each([
    ["plus and escapes", "q=a+b%20c", ["q", "a b c"]],
    ["a broken escape stays as written", "q=100%", ["q", "100%"]],
    ["no separator", "flag", ["flag", ""]],
    ["only the first = splits", "a=b=c", ["a", "b=c"]],
  ])("query rows show decoded: %s", (_, raw, shown) => {
    expect(shownRow("Query", raw)).toEqual(shown);
  });

  test("an added row is off until typed into; typing into an off row keeps it off", () => {
    const added = [{ raw: freshRow("Query"), enabled: false }];
    expect(withRows("Query", request({ URL: "http://h/x" }), added).URL).toBe("http://h/x");
    expect(editRow("Query", added, 0, "page", "")).toEqual([{ raw: "page=", enabled: true }]);
    const off = [{ raw: "a=1", enabled: false }];
    expect(editRow("Query", off, 0, "a", "2")).toEqual([{ raw: "a=2", enabled: false }]);
  });
});

describe("header rows", () => {
  test("lines split with or without carriage returns; a line without a colon is a name", () => {
    const draft = request({ Headers: "Accept: text/plain\r\nX-Flag\nEmpty:" });
    const rows = rowsOf("Headers", draft);
    expect(rows.map((row) => shownRow("Headers", row.raw))).toEqual([
      ["Accept", "text/plain"],
      ["X-Flag", ""],
      ["Empty", ""],
    ]);
    expect(withRows("Headers", draft, rows.slice(0, 2)).Headers).toBe("Accept: text/plain\nX-Flag");
  });

  test("a typed name loses its colons, and an added row turns on when typed into", () => {
    const rows = editRow("Headers", [{ raw: ": ", enabled: false }], 0, "X:Id", "1");
    expect(rows).toEqual([{ raw: "XId: 1", enabled: true }]);
  });

  test("switched-off headers stay out of Headers and keep their place", () => {
    const draft = request({ Headers: "A: 1\nB: 2" });
    const next = withRows("Headers", draft, [
      { raw: "A: 1", enabled: true },
      { raw: "Off: x", enabled: false },
      { raw: "B: 2", enabled: true },
    ]);
    expect(next.Headers).toBe("A: 1\nB: 2");
    expect(next.Fields?.Headers).toEqual([{ Position: 1, Raw: "Off: x" }]);
  });
});

test.each([
  ["braces and a colon", "https://h/users/{id}/posts/:post_id", ["id", "post_id"]],
  ["a colon before a digit", "https://h/x/:1", []],
  ["the host is never a parameter", "https://:host/{a}?q={b}#{c}", ["a"]],
  ["without a scheme the first piece is skipped", ":a/:b/{b}/{a.b-c}", ["b", "a.b-c"]],
  ["partial pieces are not parameters", "http://h/x{id}/:id:2", []],
])("path parameters: %s", (_, url, names) => {
  expect(pathNames(url)).toEqual(names);
});

describe("body types", () => {
  test("switching modes keeps every draft of the other modes", () => {
    let draft = request({ Body: '{"a":1}' });
    expect(bodyType(draft)).toBe("text");
    draft = withBodyType(draft, "yaml");
    expect(bodyType(draft)).toBe("yaml");
    draft = {
      ...draft,
      Payload: { ...draft.Payload!, Form: [{ Name: "a", Value: "1", FileText: false, Disabled: false, File: null }] },
    };
    draft = withBodyType(withBodyType(draft, "form"), "none");
    expect(bodyType(draft)).toBe("none");
    expect(draft.Body).toBe('{"a":1}');
    expect(draft.Payload?.Form).toHaveLength(1);
    expect(draft.Payload?.Format).toBe("yaml");
    expect(bodyType(withBodyType(draft, "text"))).toBe("text");
  });

  test("GraphQL always makes the method POST", () => {
    expect(withBodyType(request({ Method: "GET" }), "graphql").Method).toBe("POST");
    expect(withBodyType(request({ Method: "PUT" }), "graphql").Method).toBe("POST");
  });

  test.each([
    ["text with a body", { Body: "x" }, true],
    ["text without", {}, false],
    ["no body", { Body: "x", Payload: { ...withBodyType(blankRequest(), "none").Payload! } }, false],
    [
      "binary with a file",
      { Payload: { ...withBodyType(blankRequest(), "binary").Payload!, Binary: { ID: "1", Name: "f", Size: 1 } } },
      true,
    ],
    ["an empty form", { Payload: { ...withBodyType(blankRequest(), "form").Payload! } }, false],
  ])("content: %s", (_, change, expected) => {
    expect(hasBodyContent(request(change as Partial<Request>))).toBe(expected);
  });
});

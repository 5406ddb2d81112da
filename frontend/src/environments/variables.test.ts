import { describe, expect, test } from "vitest";
import { type Environment, type Request, blankRequest } from "../bridge";
import { jsonValues, offeredNames, rewriteRequest, rewriteText, rowValues, rowsOf } from "./variables";

describe("checks", () => {
  test.each([
    [
      [
        ["a", "1"],
        ["b", "2"],
      ],
      { a: "1", b: "2" },
    ],
    [[[" a ", "1"]], { a: "1" }],
    [
      [
        ["a", "1"],
        [" a", "2"],
      ],
      "Enter distinct variable names",
    ],
    [[["", "1"]], "Enter distinct variable names"],
  ] as const)("rows %j", (rows, expected) => {
    const asked = rows.map(([name, value]) => ({ name, value, hidden: false }));
    if (typeof expected === "string") expect(() => rowValues(asked)).toThrow(expected);
    else expect(rowValues(asked)).toEqual(expected);
  });

  test.each([
    ['{"a": "1"}', { a: "1" }],
    ['{"a": 1}', "Use a JSON object with string values"],
    ['["a"]', "Use a JSON object with string values"],
    ["null", "Use a JSON object with string values"],
    ["{", "JSON"],
  ])("JSON %s", (text, expected) => {
    if (typeof expected === "string") expect(() => jsonValues(text)).toThrow(expected);
    else expect(jsonValues(text)).toEqual(expected);
  });

  test("sensitive names start hidden", () => {
    expect(rowsOf({ base_url: "x", api_token: "y", AuthHeader: "z" }).map((row) => row.hidden)).toEqual([
      false,
      true,
      true,
    ]);
  });

  test("the names offered leave out vault names, once each, sorted", () => {
    const list: Environment[] = [
      { Name: "a", Values: { host: "1", "vault.x": "2" } },
      { Name: "b", Values: { base: "1", host: "2" } },
    ];
    expect(offeredNames(list)).toEqual(["base", "host"]);
  });
});

describe("rewriting references", () => {
  test.each([
    ["{{host}}/a", "https://h/a"],
    ["{{ host }}/a", "https://h/a"],
    ["\\{{host}}/a", "\\{{host}}/a"],
    ["{{hostname}}", "{{hostname}}"],
    ["{{host}}{{host}}", "https://hhttps://h"],
  ])("%s", (text, expected) => {
    expect(rewriteText(text, "host", "https://h")).toBe(expected);
  });

  test("every referencing part of a request is rewritten, its name and notes are not", () => {
    const request: Request = {
      ...blankRequest(),
      Name: "{{v}}",
      Notes: "{{v}}",
      URL: "{{v}}",
      Headers: "X: {{v}}",
      Body: "{{v}}",
      Fields: {
        Path: { id: "{{v}}" },
        Query: [{ Position: 0, Raw: "q={{v}}" }],
        Headers: [{ Position: 0, Raw: "H: {{v}}" }],
      },
      Payload: {
        Format: "",
        Mode: "graphql",
        Query: "{{v}}",
        Operation: "{{v}}",
        Variables: "",
        Form: [{ FileText: false, Name: "{{v}}", Value: "{{v}}", Disabled: false, File: null }],
        Multipart: [],
        Binary: null,
      },
    };
    const rewritten = rewriteRequest(request, "v", "{{w}}");
    expect(JSON.stringify(rewritten).match(/\{\{v\}\}/g)).toHaveLength(2);
    expect(rewritten.Name).toBe("{{v}}");
    expect(rewritten.Notes).toBe("{{v}}");
    expect(rewritten.Fields?.Query[0].Raw).toBe("q={{w}}");
    expect(rewritten.Payload?.Form[0]).toMatchObject({ Name: "{{w}}", Value: "{{w}}" });
  });
});

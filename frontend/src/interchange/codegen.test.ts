import { describe, expect, test } from "vitest";
import { type Request, blankRequest } from "../bridge";
import { FALLBACK, generate } from "./codegen";

const request = (over: Partial<Request>): Request => ({ ...blankRequest(), URL: "http://h/x", ...over });

describe("code generation", () => {
  test("HTTPie quotes every piece and lower-cases header names", () => {
    const code = generate(request({ Method: "POST", Headers: "X-One: a\nAccept: b", Body: "it's" }), "HTTPie CLI");
    expect(code).toBe("http --ignore-stdin --raw='it'\\''s' -- 'POST' 'http://h/x' 'x-one:a' 'accept:b'");
  });

  test("Python is eight lines with the body encoded", () => {
    const lines = generate(request({ Method: "PUT", Headers: "A: 1", Body: "{}" }), "Python").split("\n");
    expect(lines[0]).toBe("import requests");
    expect(lines[3]).toBe('    "PUT", "http://h/x",');
    expect(lines.join("\n")).toContain('    headers={\n    "a": "1"\n},\n    data="{}".encode("utf-8"),');
    expect(lines.at(-1)).toBe("print(response.status_code, response.text)");
    expect(generate(request({}), "Python").split("\n")).toHaveLength(8);
  });

  test("JavaScript keeps the option order and refuses a body on GET or HEAD", () => {
    const code = generate(request({ Method: "POST", Body: "x" }), "JavaScript");
    expect(code).toBe(
      'const response = await fetch("http://h/x", {\n  "method": "POST",\n  "headers": {},\n  "body": "x",\n' +
        '  "redirect": "manual",\n  "credentials": "omit"\n});\nconsole.log(response.status, await response.text());',
    );
    expect(() => generate(request({ Method: "get", Body: "x" }), "JavaScript")).toThrow(FALLBACK);
  });

  const form = {
    Format: "",
    Query: "",
    Variables: "",
    Operation: "",
    Mode: "form",
    Form: [],
    Multipart: [],
    Binary: null,
  };
  test.each<[string, Partial<Request>]>([
    ["a payload", { Payload: form }],
    ["a repeated header", { Headers: "A: 1\na: 2" }],
  ])("%s fails with the fallback", (_, over) => {
    expect(() => generate(request(over), "Python")).toThrow(FALLBACK);
  });
});

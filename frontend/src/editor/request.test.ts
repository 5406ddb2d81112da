import { expect, test } from "vitest";
import { type Environment, type Request, blankRequest, defaultAuthentication } from "../bridge";
import {
  authenticationToSend,
  effectiveEnvironment,
  isProduction,
  isUnsaved,
  isWebSocketURL,
  marks,
  needsConfirmation,
  normalisedPath,
  previewBody,
  timeoutAllowed,
  urlCompletions,
} from "./request";

const request = (change: Partial<Request>): Request => ({ ...blankRequest(), ...change });
const environments: Environment[] = [
  { Name: "base", Values: { host: "base.test", token: "t" } },
  { Name: "dev", Values: { host: "dev.test" } },
];

test.each([
  ["defaults under the selection", "dev", "base", { Name: "dev", Values: { host: "dev.test", token: "t" } }],
  ["no defaults", "dev", "", environments[1]],
  ["defaults that do not exist", "dev", "gone", environments[1]],
  ["no environment stays empty", "", "base", { Name: "", Values: {} }],
  ["an unknown selection is empty and unresolved", "old", "base", { Name: "", Values: {} }],
])("effective environment: %s", (_, selected, defaults, expected) => {
  expect(effectiveEnvironment(environments, selected, defaults)).toEqual(expected);
});

test.each([
  ["prod", [], true],
  ["LIVE", [], true],
  ["production-eu", [], false],
  ["staging", ["staging"], true],
  ["", [""], false],
])("production: %s", (name, marked, expected) => {
  expect(isProduction(name, marked)).toBe(expected);
});

test("unsaved: an unnamed draft with content, a changed draft, a typed secret", () => {
  const saved = request({ ID: "1", Name: "a/b", URL: "http://h" });
  const auth = defaultAuthentication();
  expect(isUnsaved(blankRequest(), blankRequest(), auth)).toBe(false);
  expect(isUnsaved(request({ URL: "x" }), request({ URL: "x" }), auth)).toBe(true);
  expect(isUnsaved(saved, saved, auth)).toBe(false);
  expect(isUnsaved({ ...saved, Notes: "n" }, saved, auth)).toBe(true);
  expect(isUnsaved(saved, saved, { ...auth, Secret: "s" })).toBe(true);
});

test("a WebSocket URL is told once its variables are filled in", () => {
  expect(isWebSocketURL("wss://chat.example/socket")).toBe(true);
  expect(isWebSocketURL(" WS://h/")).toBe(true);
  expect(isWebSocketURL("{{ws}}/chat", { ws: "ws://h" })).toBe(true);
  expect(isWebSocketURL("{{ base }}/chat", { base: "https://h" })).toBe(false);
  expect(isWebSocketURL("{{missing}}/chat")).toBe(false);
});

test("section marks", () => {
  const none = defaultAuthentication();
  expect([...marks(blankRequest(), none)]).toEqual([]);
  const full = request({
    URL: "http://h/{id}",
    Headers: "",
    Fields: { Path: {}, Query: [], Headers: [{ Position: 0, Raw: "A: 1" }] },
    Payload: {
      Format: "",
      Query: "",
      Variables: "",
      Operation: "",
      Mode: "form",
      Form: [],
      Multipart: [],
      Binary: null,
    },
    TimeoutSeconds: 5,
  });
  expect([...marks(full, { Mode: "basic", Name: "", Secret: "" })]).toEqual([
    "Body",
    "Params",
    "Headers",
    "Auth",
    "Options",
  ]);
  // A bearer token left empty sends no authentication.
  expect(authenticationToSend(none)).toEqual({ Mode: "none", Name: "", Secret: "" });
  expect(marks(request({ Body: "x", Payload: { ...full.Payload!, Mode: "none" } }), none).has("Body")).toBe(false);
});

test.each([
  ["  Team / Users  / List ", "Team/Users/List"],
  ["a//b/", "a/b"],
  [" / ", ""],
])("normalised path of %j", (text, path) => {
  expect(normalisedPath(text)).toBe(path);
});

test.each([
  [0, true],
  [1, true],
  [3600, true],
  [3601, false],
  [2.5, false],
  [-1, false],
])("timeout %d allowed: %s", (seconds, allowed) => {
  expect(timeoutAllowed(seconds)).toBe(allowed);
});

test.each([
  ["get", false],
  ["Head", false],
  ["OPTIONS", false],
  ["post", true],
  ["DELETE", true],
])("production confirmation for %s: %s", (method, needed) => {
  expect(needsConfirmation(method, false)).toBe(needed);
  expect(needsConfirmation(method, true)).toBe(true);
});

test("URL completions", () => {
  const values = { baseUrl: "1", BASIC: "2", token: "3" };
  expect(urlCompletions("{{ ba", values)).toEqual(["{{baseUrl}}", "{{BASIC}}"]);
  expect(urlCompletions("https://{{host}}/{{to", values)).toEqual(["https://{{host}}/{{token}}"]);
  expect(urlCompletions("{{ba}}", values)).toEqual([]);
  expect(urlCompletions("plain", values)).toEqual([]);
});

test("the preview's body can be filtered when it looks like data", () => {
  expect(previewBody('POST /\nA: 1\n\n  {"a":1}')).toEqual({ head: "POST /\nA: 1", body: '  {"a":1}' });
  expect(previewBody("GET /\n\nplain")).toBeNull();
  expect(previewBody("GET /")).toBeNull();
});

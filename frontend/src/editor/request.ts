// The request editor's rules that need no component: the environment in
// effect, section marks, what is sent, paths and completions.
import {
  type Authentication,
  type Environment,
  type Request,
  defaultAuthentication,
  emptyEnvironment,
  isDirty,
} from "../bridge";
import { matchesProduction } from "../environments";
import type { Section } from "../tabs";
import { payloadOf, pathNames, rowsOf } from "./rows";

export const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "PROPFIND", "REPORT"];

// The selected environment over the space defaults; "No environment" stays empty.
export function effectiveEnvironment(list: Environment[], selected: string, defaults: string): Environment {
  const chosen = list.find((environment) => environment.Name === selected);
  if (chosen === undefined) return emptyEnvironment();
  const base = list.find((environment) => environment.Name === defaults);
  if (base === undefined) return chosen;
  return { Name: selected, Values: { ...base.Values, ...chosen.Values } };
}

export const isProduction = (name: string, marks: string[]): boolean =>
  name !== "" && (marks.includes(name) || matchesProduction(name));

export const isUnsaved = (draft: Request, original: Request, authentication: Authentication): boolean =>
  isDirty(draft, original) || authentication.Secret !== "";

// "bearer" without a token is sent as no authentication at all.
export const authenticationToSend = (authentication: Authentication): Authentication =>
  authentication.Mode === "bearer" && authentication.Secret === ""
    ? { Mode: "none", Name: "", Secret: "" }
    : authentication;

// The draft with another HTTP version; the automatic choice leaves the member
// out, as a request that never chose one has none.
export function withVersion(request: Request, version: string): Request {
  const { HTTPVersion: _, ...rest } = request;
  return version === "" ? rest : { ...rest, HTTPVersion: version };
}

// What the preview and the export dialog send: the form of the credential
// without any of its secrets. A session token is replaced, not emptied, so
// that its masked header still shows.
export function withoutSecrets(authentication: Authentication): Authentication {
  const emptied = { ...authentication, Secret: "" };
  if (emptied.SessionToken) emptied.SessionToken = "REDACTED";
  return emptied;
}

export function authenticationFor(mode: string): Authentication {
  const name = mode === "header" ? "X-API-Key" : mode === "query" ? "api_key" : "";
  return { ...defaultAuthentication(), Mode: mode, Name: name };
}

export function marks(request: Request, authentication: Authentication, sessionCookies = false): Set<Section> {
  const payload = payloadOf(request);
  const options =
    request.TimeoutSeconds !== 0 ||
    request.FollowRedirects ||
    Boolean(request.HTTPVersion) ||
    request.Notes !== "" ||
    request.Favorite ||
    sessionCookies;
  const marked: [Section, boolean][] = [
    [
      "Body",
      Boolean(request.Messages?.length) ||
        (payload.Mode !== "none" && (payload.Mode !== "text" || request.Body !== "")),
    ],
    ["Params", pathNames(request.URL).length > 0 || rowsOf("Query", request).length > 0],
    ["Headers", rowsOf("Headers", request).length > 0],
    ["Auth", authenticationToSend(authentication).Mode !== "none"],
    ["Checks", Boolean(request.Checks?.length || request.Captures?.length || request.Requires?.length)],
    ["Options", options],
  ];
  return new Set(marked.filter(([, on]) => on).map(([section]) => section));
}

export { normalisedPath } from "../shared";

// The collection a saved request belongs to: the first piece of its name.
export const collectionOf = (name: string): string => (name.includes("/") ? name.split("/")[0] : "");

export const timeoutAllowed = (seconds: number): boolean =>
  seconds === 0 || (Number.isInteger(seconds) && seconds >= 1 && seconds <= 3600);

export const needsConfirmation = (method: string, schema: boolean): boolean =>
  schema || !["GET", "HEAD", "OPTIONS"].includes(method.toUpperCase());

// The URLs offered while the URL ends in "{{" and a partial name.
export function urlCompletions(url: string, values: Record<string, string>): string[] {
  const match = /\{\{([^{}]*)$/.exec(url);
  if (match === null) return [];
  const partial = match[1].trim().toLowerCase();
  const head = url.slice(0, match.index);
  return Object.keys(values)
    .filter((name) => name.toLowerCase().startsWith(partial))
    .map((name) => `${head}{{${name}}}`);
}

export const sourceLabel = (environment: string, request: Request): string =>
  `${environment || "No environment"} · ${request.Method} ${request.URL.split("?")[0]}`;

// The preview text's body, when it looks like data the filter view can read.
export function previewBody(preview: string): { head: string; body: string } | null {
  const blank = preview.indexOf("\n\n");
  if (blank < 0) return null;
  const body = preview.slice(blank + 2);
  return /^\s*[[{<]/.test(body) ? { head: preview.slice(0, blank), body } : null;
}

// Whether a URL opens a WebSocket once its variables are filled in.
export const isWebSocketURL = (url: string, values: Record<string, string> = {}): boolean =>
  /^wss?:\/\//i.test(url.replace(/\{\{\s*([^{}]+?)\s*\}\}/g, (match, name: string) => values[name] ?? match).trim());

// Page-side records: the service's field names, with every missing field at
// its default. Lists and maps that arrive as null become empty; nested
// records that arrive as null stay null.

export interface Attachment {
  ID: string;
  Name: string;
  Size: number;
}
export interface DisabledRow {
  Position: number;
  Raw: string;
}
// How the page arranges a folder space's tree, kept in the folder: the
// folders it keeps (with or without requests) and the order of entries
// ("f:" and a path for a folder, a request's ID).
export interface Arrangement {
  Folders: { Path: string; Icon: string }[];
  Order: string[];
}

export interface Environment {
  Name: string;
  Values: Record<string, string>;
}
export interface Fields {
  Path: Record<string, string>;
  Query: DisabledRow[];
  Headers: DisabledRow[];
}
export interface FormField {
  FileText: boolean;
  Name: string;
  Value: string;
  Disabled: boolean;
  File: Attachment | null;
  // A multipart part's own media type, kept as it came (from a pasted curl -F ...;type=).
  ContentType?: string;
}
export interface Payload {
  Format: string;
  Query: string;
  Variables: string;
  Operation: string;
  Mode: string;
  Form: FormField[];
  Multipart: FormField[];
  Binary: Attachment | null;
}
// A condition on the answer (Source, Argument and Predicate name what is
// tested; Value is a template) and a value taken from it for what runs next.
export interface Check {
  Source: string;
  Argument: string;
  Predicate: string;
  Value: string;
  Disabled: boolean;
}
export interface Capture {
  Name: string;
  Source: string;
  Argument: string;
  Secret: boolean;
}
export interface Request {
  Notes: string;
  Favorite: boolean;
  TimeoutSeconds: number;
  FollowRedirects: boolean;
  Payload: Payload | null;
  Fields: Fields | null;
  ID: string;
  Name: string;
  Method: string;
  URL: string;
  Headers: string;
  Body: string;
  // Present only when chosen: "1.1" or "2-prior-knowledge".
  HTTPVersion?: string;
  // Present only when the request has them.
  Checks?: Check[];
  Captures?: Capture[];
  Requires?: string[];
  // A WebSocket request's message drafts: Kind "text" or "json".
  Messages?: MessageDraft[];
  // Its OAuth 2.0 sign-in, when it has one of its own.
  OAuth?: OAuthSettings;
}
// How a request or a collection signs in with OAuth 2.0; secrets and tokens
// stay in the keychain.
export interface OAuthSettings {
  Grant: string;
  Issuer: string;
  AuthorizationURL: string;
  TokenURL: string;
  DeviceURL: string;
  ClientID: string;
  Scopes: string;
  Audience: string;
  Resource: string;
  Parameters: Record<string, string>;
  ClientAuthentication: string;
  Placement: string;
  QueryName: string;
  RedirectPort: number;
  Username: string;
}
// The tokens kept for a sign-in, as the Auth section shows them.
export interface OAuthState {
  Status: string;
  Present: boolean;
  Refreshable: boolean;
  ExpiresIn: number;
  Scopes: string;
  Claims: string;
}
// A sign-in under way: the address to open, and a device grant's code.
export interface OAuthFlow {
  ID: string;
  URL: string;
  UserCode: string;
}
export interface MessageDraft {
  Kind: string;
  Text: string;
}
// How a WebSocket conversation ended: the server's close code (1005: its
// close had none, 1006: the connection ended without one) and any error.
export interface SocketEnd {
  Code: number;
  Reason: string;
  Error: string;
  Sent: number;
  Received: number;
}
// One hop of the timing chart, as the hop's lines of Stats give it.
export interface HopTiming {
  Title: string;
  Protocol: string;
  HeadersMicros: number;
  Phases: { Label: string; Micros: number }[];
}
// How a check fared (Index: its place among the request's checks) and what
// a capture took; secret values arrive as REDACTED.
export interface CheckOutcome {
  Index: number;
  Source: string;
  Argument: string;
  Predicate: string;
  Expected: string;
  Actual: string;
  Passed: boolean;
  Message: string;
}
export interface CapturedValue {
  Name: string;
  Value: string;
  Secret: boolean;
  Message: string;
}
export interface Result {
  Stats: string;
  GraphErrors: number;
  HTML: string;
  Links: string[];
  Journey: string[];
  DownloadID: string;
  Image: string;
  Filename: string;
  Status: string;
  Headers: string;
  Body: string;
  Millis: number;
  Bytes: number;
  Truncated: boolean;
  Binary: boolean;
  // Empty where no request was answered.
  Timing: HopTiming[];
  // Empty where the request has none.
  Checks: CheckOutcome[];
  Captured: CapturedValue[];
  // A WebSocket request's end; its body holds the messages received.
  Socket: SocketEnd | null;
}
export interface ImportPlan {
  Requests: Request[];
  Environments: Environment[];
  Warnings: string[];
}
export interface Authentication {
  Name: string;
  Mode: string;
  Secret: string;
  // AWS Signature Version 4 only.
  SessionToken?: string;
  Region?: string;
  Service?: string;
}

const asObject = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const number = (value: unknown): number => (typeof value === "number" ? value : 0);
const flag = (value: unknown): boolean => value === true;
const list = <T>(value: unknown, convert: (item: unknown) => T): T[] =>
  Array.isArray(value) ? value.map(convert) : [];
const strings = (value: unknown): string[] => list(value, text);
export const toList =
  <T>(convert: (raw: unknown) => T) =>
  (value: unknown): T[] =>
    list(value, convert);
const map = (value: unknown): Record<string, string> =>
  Object.fromEntries(Object.entries(asObject(value)).map(([key, item]) => [key, text(item)]));
const nested = <T>(value: unknown, convert: (raw: unknown) => T): T | null =>
  value === null || value === undefined ? null : convert(value);

export function toAttachment(raw: unknown): Attachment {
  const r = asObject(raw);
  return { ID: text(r.ID), Name: text(r.Name), Size: number(r.Size) };
}
export function toDisabledRow(raw: unknown): DisabledRow {
  const r = asObject(raw);
  return { Position: number(r.Position), Raw: text(r.Raw) };
}
export function toArrangement(raw: unknown): Arrangement {
  const r = asObject(raw);
  return {
    Folders: list(r.Folders, (entry) => {
      const e = asObject(entry);
      return { Path: text(e.Path), Icon: text(e.Icon) };
    }),
    Order: strings(r.Order),
  };
}
export function toEnvironment(raw: unknown): Environment {
  const r = asObject(raw);
  return { Name: text(r.Name), Values: map(r.Values) };
}
export function toFields(raw: unknown): Fields {
  const r = asObject(raw);
  return {
    Path: map(r.Path),
    Query: toList(toDisabledRow)(r.Query),
    Headers: toList(toDisabledRow)(r.Headers),
  };
}
export function toFormField(raw: unknown): FormField {
  const r = asObject(raw);
  return {
    FileText: flag(r.FileText),
    Name: text(r.Name),
    Value: text(r.Value),
    Disabled: flag(r.Disabled),
    File: nested(r.File, toAttachment),
    ...(text(r.ContentType) === "" ? {} : { ContentType: text(r.ContentType) }),
  };
}
export function toPayload(raw: unknown): Payload {
  const r = asObject(raw);
  return {
    Format: text(r.Format),
    Query: text(r.Query),
    Variables: text(r.Variables),
    Operation: text(r.Operation),
    Mode: text(r.Mode),
    Form: toList(toFormField)(r.Form),
    Multipart: toList(toFormField)(r.Multipart),
    Binary: nested(r.Binary, toAttachment),
  };
}
export function toRequest(raw: unknown): Request {
  const r = asObject(raw);
  return {
    Notes: text(r.Notes),
    Favorite: flag(r.Favorite),
    TimeoutSeconds: number(r.TimeoutSeconds),
    FollowRedirects: flag(r.FollowRedirects),
    Payload: nested(r.Payload, toPayload),
    Fields: nested(r.Fields, toFields),
    ID: text(r.ID),
    Name: text(r.Name),
    Method: text(r.Method),
    URL: text(r.URL),
    Headers: text(r.Headers),
    Body: text(r.Body),
    ...(text(r.HTTPVersion) === "" ? {} : { HTTPVersion: text(r.HTTPVersion) }),
    ...(r.Checks == null ? {} : { Checks: toList(toCheck)(r.Checks) }),
    ...(r.Captures == null ? {} : { Captures: toList(toCapture)(r.Captures) }),
    ...(r.Requires == null ? {} : { Requires: strings(r.Requires) }),
    ...(r.Messages == null
      ? {}
      : {
          Messages: toList((item): MessageDraft => {
            const d = asObject(item);
            return { Kind: text(d.Kind), Text: text(d.Text) };
          })(r.Messages),
        }),
    ...(r.OAuth == null ? {} : { OAuth: toOAuthSettings(r.OAuth) }),
  };
}
export function toOAuthSettings(raw: unknown): OAuthSettings {
  const r = asObject(raw);
  return {
    Grant: text(r.Grant),
    Issuer: text(r.Issuer),
    AuthorizationURL: text(r.AuthorizationURL),
    TokenURL: text(r.TokenURL),
    DeviceURL: text(r.DeviceURL),
    ClientID: text(r.ClientID),
    Scopes: text(r.Scopes),
    Audience: text(r.Audience),
    Resource: text(r.Resource),
    Parameters: map(r.Parameters),
    ClientAuthentication: text(r.ClientAuthentication),
    Placement: text(r.Placement),
    QueryName: text(r.QueryName),
    RedirectPort: number(r.RedirectPort),
    Username: text(r.Username),
  };
}
export function toOAuthState(raw: unknown): OAuthState {
  const r = asObject(raw);
  return {
    Status: text(r.Status),
    Present: flag(r.Present),
    Refreshable: flag(r.Refreshable),
    ExpiresIn: number(r.ExpiresIn),
    Scopes: text(r.Scopes),
    Claims: text(r.Claims),
  };
}
export function toOAuthFlow(raw: unknown): OAuthFlow {
  const r = asObject(raw);
  return { ID: text(r.ID), URL: text(r.URL), UserCode: text(r.UserCode) };
}
function toCheck(raw: unknown): Check {
  const r = asObject(raw);
  return {
    Source: text(r.Source),
    Argument: text(r.Argument),
    Predicate: text(r.Predicate),
    Value: text(r.Value),
    Disabled: flag(r.Disabled),
  };
}
function toCapture(raw: unknown): Capture {
  const r = asObject(raw);
  return { Name: text(r.Name), Source: text(r.Source), Argument: text(r.Argument), Secret: flag(r.Secret) };
}
// A space's proxy; its password lives in the keychain.
export interface ProxySettings {
  Mode: string; // "" (the system's), "none" or "manual"
  URL: string;
  NoProxy: string;
  User: string;
}
export function toProxySettings(raw: unknown): ProxySettings {
  const r = asObject(raw);
  return { Mode: text(r.Mode), URL: text(r.URL), NoProxy: text(r.NoProxy), User: text(r.User) };
}
export function toResult(raw: unknown): Result {
  const r = asObject(raw);
  return {
    Stats: text(r.Stats),
    GraphErrors: number(r.GraphErrors),
    HTML: text(r.HTML),
    Links: strings(r.Links),
    Journey: strings(r.Journey),
    DownloadID: text(r.DownloadID),
    Image: text(r.Image),
    Filename: text(r.Filename),
    Status: text(r.Status),
    Headers: text(r.Headers),
    Body: text(r.Body),
    Millis: number(r.Millis),
    Bytes: number(r.Bytes),
    Truncated: flag(r.Truncated),
    Binary: flag(r.Binary),
    Timing: toList(toHopTiming)(r.Timing),
    Checks: toList((item): CheckOutcome => {
      const c = asObject(item);
      return {
        Index: number(c.Index),
        Source: text(c.Source),
        Argument: text(c.Argument),
        Predicate: text(c.Predicate),
        Expected: text(c.Expected),
        Actual: text(c.Actual),
        Passed: flag(c.Passed),
        Message: text(c.Message),
      };
    })(r.Checks),
    Captured: toList((item): CapturedValue => {
      const c = asObject(item);
      return { Name: text(c.Name), Value: text(c.Value), Secret: flag(c.Secret), Message: text(c.Message) };
    })(r.Captured),
    Socket: nested(r.Socket, (raw): SocketEnd => {
      const e = asObject(raw);
      return {
        Code: number(e.Code),
        Reason: text(e.Reason),
        Error: text(e.Error),
        Sent: number(e.Sent),
        Received: number(e.Received),
      };
    }),
  };
}
function toHopTiming(raw: unknown): HopTiming {
  const r = asObject(raw);
  return {
    Title: text(r.Title),
    Protocol: text(r.Protocol),
    HeadersMicros: number(r.HeadersMicros),
    Phases: toList((phase) => {
      const p = asObject(phase);
      return { Label: text(p.Label), Micros: number(p.Micros) };
    })(r.Phases),
  };
}
export function toImportPlan(raw: unknown): ImportPlan {
  const r = asObject(raw);
  return {
    Requests: toList(toRequest)(r.Requests),
    Environments: toList(toEnvironment)(r.Environments),
    Warnings: strings(r.Warnings),
  };
}
// The whole of a held body as the viewer reads it past its first 2 MiB.
export interface BodyProgress {
  Ready: boolean;
  Done: number;
  Total: number;
  Rows: number;
  Lines: number;
  Pretty: boolean;
  Bytes: number;
}
export interface BodyRows {
  First: number;
  Texts: string[];
  Lines: number[];
}
export interface BodySearch {
  // Row, column, end row, end column for each match.
  Matches: number[];
  // Start and end byte of each match.
  Offsets: number[];
  Next: number;
  Done: boolean;
  Limited: boolean;
}
export function toBodyProgress(raw: unknown): BodyProgress {
  const r = asObject(raw);
  return {
    Ready: flag(r.Ready),
    Done: number(r.Done),
    Total: number(r.Total),
    Rows: number(r.Rows),
    Lines: number(r.Lines),
    Pretty: flag(r.Pretty),
    Bytes: number(r.Bytes),
  };
}
export function toBodyRows(raw: unknown): BodyRows {
  const r = asObject(raw);
  return { First: number(r.First), Texts: strings(r.Texts), Lines: list(r.Lines, number) };
}
export function toBodySearch(raw: unknown): BodySearch {
  const r = asObject(raw);
  return {
    Matches: list(r.Matches, number),
    Offsets: list(r.Offsets, number),
    Next: number(r.Next),
    Done: flag(r.Done),
    Limited: flag(r.Limited),
  };
}
export interface FilterResult {
  Count: number;
  Text: string;
}
export function toFilterResult(raw: unknown): FilterResult {
  const r = asObject(raw);
  return { Count: number(r.Count), Text: text(r.Text) };
}
export const toNumber = number;
export const toStrings = strings;
export const toStringMap = map;

export const blankRequest = (): Request => ({ ...toRequest({}), Method: "GET" });
export const emptyEnvironment = (): Environment => ({ Name: "", Values: {} });
export function toAuthentication(raw: unknown): Authentication {
  const r = asObject(raw);
  const authentication: Authentication = { Name: text(r.Name), Mode: text(r.Mode), Secret: text(r.Secret) };
  for (const field of ["SessionToken", "Region", "Service"] as const) {
    if (text(r[field]) !== "") authentication[field] = text(r[field]);
  }
  return authentication;
}
export const defaultAuthentication = (): Authentication => ({
  Name: "",
  Mode: "bearer",
  Secret: "",
});

// A history entry: a request plus the moment its response arrived.
export interface HistoryEntry extends Request {
  sentAt: number;
}

// One tab of a space in this window.
export interface TabRecord {
  id: number;
  initial: Request;
  original: Request;
  environment: string;
  title: string;
  dirty: boolean;
  privateTab?: boolean;
}

export const tabTitle = (request: Request): string => request.Name || request.URL;

// Unsaved when an unnamed draft holds anything, or when the draft differs
// from what was last loaded or saved.
// The body is compared on its own so that a large one is not serialised twice.
export const isDirty = (draft: Request, original: Request): boolean =>
  (draft.Name === "" && (draft.URL !== "" || draft.Headers !== "" || draft.Body !== "")) ||
  draft.Body !== original.Body ||
  JSON.stringify({ ...draft, Body: "" }) !== JSON.stringify({ ...original, Body: "" });
// A page of the events of a held event stream, and how many the filter keeps.
export interface ServerEvent {
  Event: string;
  Data: string;
  ID: string;
  Retry: number;
  Comment: string;
  Millis: number;
}
export interface EventPage {
  Total: number;
  // The place of the first of Events among them all.
  First: number;
  Events: ServerEvent[];
}
export function toEventPage(raw: unknown): EventPage {
  const r = asObject(raw);
  return {
    Total: number(r.Total),
    First: number(r.First),
    Events: toList((item): ServerEvent => {
      const e = asObject(item);
      return {
        Event: text(e.Event),
        Data: text(e.Data),
        ID: text(e.ID),
        Retry: number(e.Retry),
        Comment: text(e.Comment),
        Millis: number(e.Millis),
      };
    })(r.Events),
  };
}
// A WebSocket's log as it goes: each message with its direction, kind
// ("text", "binary" in Base64, "ping", "pong", "close", or "error" for one
// that could not be sent), its text cut to 16 KiB, its size and time.
export interface SocketMessage {
  Direction: string;
  Kind: string;
  Text: string;
  Size: number;
  Millis: number;
  Cut: boolean;
}
export interface SocketPage {
  Total: number;
  First: number;
  Messages: SocketMessage[];
  Open: boolean;
}
export function toSocketPage(raw: unknown): SocketPage {
  const r = asObject(raw);
  return {
    Total: number(r.Total),
    First: number(r.First),
    Open: flag(r.Open),
    Messages: toList((item): SocketMessage => {
      const m = asObject(item);
      return {
        Direction: text(m.Direction),
        Kind: text(m.Kind),
        Text: text(m.Text),
        Size: number(m.Size),
        Millis: number(m.Millis),
        Cut: flag(m.Cut),
      };
    })(r.Messages),
  };
}

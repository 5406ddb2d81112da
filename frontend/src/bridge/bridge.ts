// Calls the service by method name with positional arguments over the
// shell's bridge: POST /bridge/call answers {"value"} or {"error"}, and
// POST /bridge/cancel cancels a pending call's context.
import {
  type Arrangement,
  type Attachment,
  type Authentication,
  type BodyProgress,
  type BodyRows,
  type BodySearch,
  type Environment,
  type EventPage,
  type SocketPage,
  type FilterResult,
  type ImportPlan,
  type OAuthFlow,
  type OAuthSettings,
  type OAuthState,
  type ProxySettings,
  type Request,
  type Result,
  toArrangement,
  toAttachment,
  toAuthentication,
  toBodyProgress,
  toBodyRows,
  toBodySearch,
  toEnvironment,
  toOAuthFlow,
  toOAuthSettings,
  toOAuthState,
  toEventPage,
  toSocketPage,
  toFilterResult,
  toImportPlan,
  toList,
  toNumber,
  toProxySettings,
  toRequest,
  toResult,
  toStringMap,
  toStrings,
} from "./models";
import methods from "./methods.json";

const TOKEN_KEY = "vantrel.token";

// Browser mode hands over the session token in the address's fragment, or,
// in windows it opens through the desktop, a one-time launch code that the
// service exchanges for the token. The token is kept for the session and
// taken out of the address bar.
export async function takeToken(): Promise<void> {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const token = fragment.get("token");
  const code = fragment.get("code");
  if (token === null && code === null) return;
  history.replaceState(history.state, "", location.pathname + location.search);
  if (token !== null) {
    sessionStorage.setItem(TOKEN_KEY, token);
    return;
  }
  const response = await fetch("/bridge/launch", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code }),
  }).catch(() => undefined);
  if (!response?.ok) return;
  const answer = (await response.json()) as { token?: unknown };
  if (typeof answer.token === "string") sessionStorage.setItem(TOKEN_KEY, answer.token);
}

// The service's error, shown as kind, ": " and message.
export class ServiceError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "Error";
  }
}

export const errorText = (error: unknown): string =>
  error instanceof Error ? `${error.name}: ${error.message}` : `Error: ${String(error)}`;

let counter = 0;
export const callID = () => `${Date.now().toString(36)}-${(++counter).toString(36)}`;

function post(path: string, body: unknown): Promise<Response> {
  return fetch(path, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Vantrel-Token": sessionStorage.getItem(TOKEN_KEY) ?? "",
    },
    body: JSON.stringify(body),
  });
}

// What an answer of the bridge means, over either transport.
function answerOf(status: number, body: string): unknown {
  // The token is checked first: a refusal means this page is older than the program.
  if (status === 403) throw new ServiceError("Vantrel was restarted. Open the address it printed.");
  if (status < 200 || status > 299) throw new ServiceError(`The bridge answered ${status}`);
  const answer = JSON.parse(body) as { value?: unknown; error?: string };
  if (typeof answer.error === "string") throw new ServiceError(answer.error);
  return answer.value ?? null;
}

// Browser mode carries calls and cancels on one WebSocket where the program
// offers it: a browser opens only a few connections to one host, and calls
// over POST would wait behind one another, cancels too. Without it, POST.
interface Waiting {
  settle: (status: number, body: string) => void;
  fail: (error: Error) => void;
}
const waiting = new Map<string, Waiting>();
let socket: Promise<WebSocket | null> | null = null;
let refusedAt = -Infinity;

function openSocket(token: string): Promise<WebSocket | null> {
  return new Promise((resolve) => {
    let opened: WebSocket;
    try {
      opened = new WebSocket(`ws://${location.host}/bridge/socket`, ["vantrel", token]);
    } catch {
      refusedAt = performance.now();
      socket = null;
      return resolve(null);
    }
    let open = false;
    opened.onopen = () => {
      open = true;
      resolve(opened);
    };
    opened.onmessage = (event) => {
      if (typeof event.data !== "string") return;
      const line = event.data.indexOf("\n");
      const [, id, status] = event.data.slice(0, line).split(" ");
      const call = waiting.get(id);
      waiting.delete(id);
      call?.settle(Number(status), event.data.slice(line + 1));
    };
    opened.onclose = () => {
      // Refused before it opened: POST for a while.
      if (!open) refusedAt = performance.now();
      socket = null;
      resolve(null);
      for (const call of waiting.values()) call.fail(new ServiceError("The connection to Vantrel closed"));
      waiting.clear();
    };
  });
}

function currentSocket(): Promise<WebSocket | null> {
  if (socket === null) {
    const token = sessionStorage.getItem(TOKEN_KEY);
    const usable = location.protocol === "http:" && typeof WebSocket === "function" && token;
    if (!usable || performance.now() - refusedAt < 5000) return Promise.resolve(null);
    socket = openSocket(token);
  }
  return socket;
}

// An abort before the call went out cancels it as soon as it has.
function whenAborted(signal: AbortSignal | undefined, cancel: () => void) {
  if (signal?.aborted) cancel();
  else signal?.addEventListener("abort", cancel, { once: true });
}

function callOnSocket(open: WebSocket, id: string, method: string, args: unknown[], signal?: AbortSignal) {
  const cancel = () => {
    if (open.readyState === WebSocket.OPEN) open.send(`cancel ${id}\n${JSON.stringify({ id })}`);
  };
  return new Promise<unknown>((resolve, reject) => {
    waiting.set(id, {
      settle: (status, body) => {
        try {
          resolve(answerOf(status, body));
        } catch (error) {
          reject(error);
        }
      },
      fail: reject,
    });
    open.send(`call ${id}\n${JSON.stringify({ id, method, args })}`);
    whenAborted(signal, cancel);
  }).finally(() => signal?.removeEventListener("abort", cancel));
}

// One call. Aborting `signal` cancels the service method's context; the
// call then ends with the service's own error.
export async function call(method: string, args: unknown[], signal?: AbortSignal, id = callID()): Promise<unknown> {
  const open = await currentSocket();
  if (open !== null) return callOnSocket(open, id, method, args, signal);
  const cancel = () => void post("/bridge/cancel", { id }).catch(() => undefined);
  try {
    const answered = post("/bridge/call", { id, method, args });
    whenAborted(signal, cancel);
    const response = await answered;
    return answerOf(response.status, await response.text());
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

// The bound methods the page calls, by how they name a space: a "Space"
// form that takes the space ID first, the space ID ("" included) always
// first, or no space at all. The end-to-end tests hold this list against
// the back end's.
// methods.json declares every bound method with its arguments' types; the
// back end's tests hold its bridge to it, and this module's tests the
// service below.
export const SPACE_METHODS: ReadonlySet<string> = new Set(Object.keys(methods.space));
export const EXPLICIT_SPACE_METHODS: ReadonlySet<string> = new Set(Object.keys(methods.explicitSpace));

// The method name and arguments that a call of `method` makes in a space.
export function bound(spaceID: string, method: string, args: unknown[]): [string, unknown[]] {
  if (EXPLICIT_SPACE_METHODS.has(method)) return [method, [spaceID, ...args]];
  if (spaceID !== "" && SPACE_METHODS.has(method)) return [`Space${method}`, [spaceID, ...args]];
  return [method, args];
}

const nothing = (): void => undefined;
const text = (value: unknown) => (typeof value === "string" ? value : "");

// The service as one space sees it, with results converted to page records.
export function service(spaceID: string) {
  const run =
    <A extends unknown[], T>(method: string, convert: (value: unknown) => T) =>
    (...args: A) =>
    (signal?: AbortSignal, id?: string): Promise<T> =>
      call(...bound(spaceID, method, args), signal, id).then(convert);
  const plain =
    <A extends unknown[], T>(method: string, convert: (value: unknown) => T) =>
    (...args: A): Promise<T> =>
      run<A, T>(method, convert)(...args)();
  return {
    Spaces: plain<[], Record<string, string>>("Spaces", toStringMap),
    NameSpace: plain<[id: string, name: string], string>("NameSpace", text),
    // Spaces kept in folders: their folders by ID; a new one, or an
    // existing folder opened, through the folder chooser ("" if cancelled).
    FolderSpaces: plain<[], Record<string, string>>("FolderSpaces", toStringMap),
    NewFolderSpace: plain<[name: string], string>("NewFolderSpace", text),
    OpenFolderSpace: plain<[], string>("OpenFolderSpace", text),
    // A number that changes with every change of a folder space's library.
    FolderVersion: plain<[], number>("FolderVersion", (v) => (typeof v === "number" ? v : 0)),
    FolderArrangement: plain<[], Arrangement>("FolderArrangement", toArrangement),
    SetFolderArrangement: plain<[arrangement: Arrangement], void>("SetFolderArrangement", nothing),
    OpenWindow: plain<[], void>("OpenWindow", nothing),
    Library: plain<[], Request[]>("Library", toList(toRequest)),
    Save: plain<[request: Request], Request>("Save", toRequest),
    MoveRequest: plain<[id: string, name: string], void>("MoveRequest", nothing),
    Delete: plain<[name: string], void>("Delete", nothing),
    MoveFolder: plain<[from: string, to: string], void>("MoveFolder", nothing),
    DuplicateFolder: plain<[path: string], void>("DuplicateFolder", nothing),
    Environments: plain<[], Environment[]>("Environments", toList(toEnvironment)),
    SaveEnvironment: plain<[environment: Environment], void>("SaveEnvironment", nothing),
    DeleteEnvironment: plain<[name: string], void>("DeleteEnvironment", nothing),
    RenameVariable: plain<[from: string, to: string], void>("RenameVariable", nothing),
    SetVariable: plain<[r: Request, e: Environment, name: string, value: string, remove: boolean], void>(
      "SetVariable",
      nothing,
    ),
    StoreToken: plain<[url: string, e: Environment, secret: string], void>("StoreToken", nothing),
    ForgetToken: plain<[url: string, e: Environment], void>("ForgetToken", nothing),
    StoreAuthSecret: plain<[url: string, e: Environment, a: Authentication], void>("StoreAuthSecret", nothing),
    ForgetAuthSecret: plain<[url: string, e: Environment, a: Authentication], void>("ForgetAuthSecret", nothing),
    CollectionAuth: plain<[r: Request, e: Environment, a: Authentication, remove: boolean], void>(
      "CollectionAuth",
      nothing,
    ),
    // OAuth 2.0: the request's own settings, else its collection's.
    OAuthStatus: plain<[r: Request, e: Environment], OAuthState>("OAuthStatus", toOAuthState),
    StartOAuth: plain<[r: Request, e: Environment, a: Authentication, input: string], OAuthFlow>(
      "StartOAuth",
      toOAuthFlow,
    ),
    // Cancellable: waits for the browser, at most five minutes.
    FinishOAuth: run<[id: string], OAuthState>("FinishOAuth", toOAuthState),
    PasteOAuthRedirect: plain<[url: string], void>("PasteOAuthRedirect", nothing),
    RefreshOAuth: plain<[r: Request, e: Environment, a: Authentication], OAuthState>("RefreshOAuth", toOAuthState),
    ForgetOAuth: plain<[r: Request, e: Environment], void>("ForgetOAuth", nothing),
    KeepOAuthSecret: plain<[r: Request, e: Environment, secret: string, remove: boolean], void>(
      "KeepOAuthSecret",
      nothing,
    ),
    CollectionOAuth: plain<[collection: string], OAuthSettings | null>("CollectionOAuth", (v) =>
      v === null ? null : toOAuthSettings(v),
    ),
    SetCollectionOAuth: plain<[collection: string, settings: OAuthSettings, remove: boolean], void>(
      "SetCollectionOAuth",
      nothing,
    ),
    // Cancellable: give the signal to the returned function.
    Execute: run<[r: Request, e: Environment, a: Authentication], Result>("Execute", toResult),
    ExecuteWithVault: run<[r: Request, e: Environment, a: Authentication], Result>("ExecuteWithVault", toResult),
    ExecuteSession: run<[r: Request, e: Environment, a: Authentication, vault: boolean], Result>(
      "ExecuteSession",
      toResult,
    ),
    SessionCookies: plain<[r: Request, e: Environment, clear: boolean], string[]>("SessionCookies", toStrings),
    TrustStatus: plain<[r: Request, e: Environment], string>("TrustStatus", text),
    SetTrust: plain<[r: Request, e: Environment, remove: boolean], string>("SetTrust", text),
    ClientCertificateStatus: plain<[r: Request, e: Environment], string>("ClientCertificateStatus", text),
    Proxy: plain<[], ProxySettings>("Proxy", toProxySettings),
    SetProxy: plain<[settings: ProxySettings, password: string], ProxySettings>("SetProxy", toProxySettings),
    SetClientCertificate: plain<[r: Request, e: Environment, passphrase: string, remove: boolean], string>(
      "SetClientCertificate",
      text,
    ),
    Preview: plain<[r: Request, e: Environment, a: Authentication], string>("Preview", text),
    ParseCurl: plain<[command: string], Request>("ParseCurl", toRequest),
    ParseCurlAuthentication: plain<[command: string], Authentication>("ParseCurlAuthentication", toAuthentication),
    ExportCurl: plain<[r: Request, a: Authentication], string>("ExportCurl", text),
    PreviewImport: plain<[text: string, prefix: string, source: string], ImportPlan>("PreviewImport", toImportPlan),
    ImportHTTPie: plain<[plan: ImportPlan], void>("ImportHTTPie", nothing),
    ExportSelection: plain<
      [ids: string[], environments: string[], copy: boolean, httpie: boolean, defaults: string],
      string
    >("ExportSelection", text),
    Backup: plain<[], boolean>("Backup", (v) => v === true),
    Download: plain<[id: string], boolean>("Download", (v) => v === true),
    ReleaseResponse: plain<[id: string], void>("ReleaseResponse", nothing),
    // The whole of a held body, or of its pretty form; cancellable.
    PrepareBody: run<[id: string, pretty: boolean], BodyProgress>("PrepareBody", toBodyProgress),
    BodyRows: plain<[id: string, pretty: boolean, first: number, count: number], BodyRows>("BodyRows", toBodyRows),
    BodyLineRow: plain<[id: string, pretty: boolean, line: number], number>("BodyLineRow", toNumber),
    SearchBody: run<
      [id: string, pretty: boolean, query: string, regex: boolean, caseSensitive: boolean, from: number, limit: number],
      BodySearch
    >("SearchBody", toBodySearch),
    FilterBody: run<[id: string, expression: string], FilterResult>("FilterBody", toFilterResult),
    ReadResponse: plain<[id: string, offset: number, length: number], string>("ReadResponse", text),
    // An event stream still arriving for the call of that ID, and its stop.
    LiveEvents: plain<[id: string, from: number], EventPage>("LiveEvents", toEventPage),
    StopStream: plain<[id: string], boolean>("StopStream", (v) => v === true),
    StreamEvents: plain<[id: string, filter: string, from: number, count: number], EventPage>(
      "StreamEvents",
      toEventPage,
    ),
    // A WebSocket open for the call of that ID: its log, and what goes in.
    LiveMessages: plain<[id: string, from: number], SocketPage>("LiveMessages", toSocketPage),
    SendMessage: plain<[id: string, kind: string, text: string], void>("SendMessage", nothing),
    SendFile: plain<[id: string, attachment: string], void>("SendFile", nothing),
    CloseSocket: plain<[id: string, code: number, reason: string], void>("CloseSocket", nothing),
    ChooseFile: plain<[], Attachment | null>("ChooseFile", (v) => (v === null ? null : toAttachment(v))),
  };
}

export type Service = ReturnType<typeof service>;

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { SPACE_METHODS, bound, call, errorText, service } from "./bridge";
import source from "./bridge.ts?raw";
import methods from "./methods.json";
import { blankRequest, defaultAuthentication, emptyEnvironment } from "./models";

afterEach(() => vi.unstubAllGlobals());

describe("space binding", () => {
  test.each([
    ["", "Save", ["r"], "Save", ["r"]],
    ["S1", "Save", ["r"], "SpaceSave", ["S1", "r"]],
    ["S1", "ChooseFile", [], "SpaceChooseFile", ["S1"]],
    ["", "RenameVariable", ["a", "b"], "RenameVariable", ["", "a", "b"]],
    ["S1", "OpenWindow", [], "OpenWindow", ["S1"]],
    ["S1", "ParseCurl", ["curl x"], "ParseCurl", ["curl x"]],
    ["S1", "Spaces", [], "Spaces", []],
  ])("in space %j, %s calls %s", (space, method, args, name, sent) => {
    expect(bound(space, method, args)).toEqual([name, sent]);
  });

  test("the service offers exactly the declared methods, with the declared arguments", () => {
    const declared: Record<string, string[]> = { ...methods.space, ...methods.explicitSpace, ...methods.plain };
    expect(Object.keys(service("S1")).sort()).toEqual(Object.keys(declared).sort());
    expect(SPACE_METHODS.size).toBe(Object.keys(methods.space).length);
    // The parameter types written in the service, read from its source.
    for (const [name, types] of Object.entries(declared)) {
      const start = source.search(new RegExp(`\\b${name}: (plain|run)<\\s*\\[`));
      expect(start, name).toBeGreaterThan(0);
      const open = source.indexOf("[", start);
      let depth = 0;
      let end = open;
      for (; end < source.length; end += 1) {
        if (source[end] === "[") depth += 1;
        else if (source[end] === "]" && --depth === 0) break;
      }
      const written = source
        .slice(open + 1, end)
        .split(",")
        .map((parameter) => parameter.trim())
        .filter(Boolean)
        .map((parameter) => parameter.slice(parameter.indexOf(":") + 1).trim());
      expect(written, name).toEqual(types);
    }
  });
});

describe("calls", () => {
  // Over POST: the program offers no socket here.
  beforeEach(() => vi.stubGlobal("WebSocket", undefined));
  const answering = (body: unknown, status = 200) => {
    const fetch = vi.fn(async () => new Response(JSON.stringify(body), { status }));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  };

  test("a call sends the method and positional arguments and converts the answer", async () => {
    const fetch = answering({ value: [{ Name: "a" }] });
    sessionStorage.setItem("vantrel.token", "T");
    const library = await service("S1").Library();
    expect(library[0]).toMatchObject({ Name: "a", Method: "", Payload: null });
    const [path, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(path).toBe("/bridge/call");
    expect((init.headers as Record<string, string>)["X-Vantrel-Token"]).toBe("T");
    expect(JSON.parse(init.body as string)).toMatchObject({ method: "SpaceLibrary", args: ["S1"] });
  });

  test("an error answer rejects with the service's message, shown as kind and message", async () => {
    answering({ error: "Unknown space" });
    const failure = (await call("Library", []).catch((error) => error)) as Error;
    expect(failure.message).toBe("Unknown space");
    expect(errorText(failure)).toBe("Error: Unknown space");
  });

  test("aborting a pending call cancels it by its ID", async () => {
    let finish: (response: Response) => void = () => undefined;
    const fetch = vi.fn((path: string, _init: RequestInit) =>
      path === "/bridge/call"
        ? new Promise<Response>((resolve) => (finish = resolve))
        : Promise.resolve(new Response(null, { status: 204 })),
    );
    vi.stubGlobal("fetch", fetch);
    const abort = new AbortController();
    const pending = service("").Execute(blankRequest(), emptyEnvironment(), defaultAuthentication())(abort.signal);
    abort.abort();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(2));
    finish(new Response(JSON.stringify({ error: "context canceled" })));
    await expect(pending).rejects.toThrow("context canceled");
    const sent = fetch.mock.calls.map(([path, init]) => [path, JSON.parse(init.body as string).id]);
    expect(sent[1][0]).toBe("/bridge/cancel");
    expect(sent[1][1]).toBe(sent[0][1]);
  });
});

describe("calls on the socket", () => {
  class FakeSocket {
    static last: FakeSocket;
    static readonly OPEN = 1;
    static readonly CLOSED = 3;
    readyState = 0;
    sent: string[] = [];
    onopen = () => undefined;
    onmessage: (event: { data: string }) => void = () => undefined;
    onclose = () => undefined;
    constructor(
      readonly url: string,
      readonly protocols: string[],
    ) {
      FakeSocket.last = this;
      setTimeout(() => {
        this.readyState = FakeSocket.OPEN;
        this.onopen();
      }, 0);
    }
    send(text: string) {
      this.sent.push(text);
    }
    answer(id: string, status: number, body: unknown) {
      this.onmessage({ data: `answer ${id} ${status}\n${JSON.stringify(body)}` });
    }
  }
  const idOf = (message: string) => message.slice(0, message.indexOf("\n")).split(" ")[1];

  test("calls, answers and cancels go over one socket that offers the token", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    sessionStorage.setItem("vantrel.token", "T");
    const abort = new AbortController();
    const first = call("Spaces", []);
    const second = call("Execute", [1], abort.signal);
    await vi.waitFor(() => expect(FakeSocket.last?.sent.length).toBe(2));
    const socket = FakeSocket.last;
    expect(socket.url).toMatch(/^ws:\/\/[^/]+\/bridge\/socket$/);
    expect(socket.protocols).toEqual(["vantrel", "T"]);
    const [callFirst, callSecond] = socket.sent;
    expect(callFirst).toMatch(/^call \S+\n/);
    expect(JSON.parse(callFirst.slice(callFirst.indexOf("\n") + 1))).toMatchObject({ method: "Spaces", args: [] });

    // The second is answered first; a cancel names its call.
    abort.abort();
    expect(socket.sent[2]).toBe(`cancel ${idOf(callSecond)}\n{"id":"${idOf(callSecond)}"}`);
    socket.answer(idOf(callSecond), 200, { error: "context canceled" });
    await expect(second).rejects.toThrow("context canceled");
    socket.answer(idOf(callFirst), 200, { value: { "": "Personal" } });
    await expect(first).resolves.toEqual({ "": "Personal" });

    const refused = call("Spaces", []);
    await vi.waitFor(() => expect(socket.sent.length).toBe(4));
    socket.answer(idOf(socket.sent[3]), 403, "");
    await expect(refused).rejects.toThrow("Vantrel was restarted. Open the address it printed.");

    const lost = call("Spaces", []);
    await vi.waitFor(() => expect(socket.sent.length).toBe(5));
    socket.readyState = FakeSocket.CLOSED;
    socket.onclose();
    await expect(lost).rejects.toThrow("The connection to Vantrel closed");
  });
});

import { afterEach, describe, expect, test, vi } from "vitest";
import { SPACE_METHODS, bound, call, errorText, service } from "./bridge";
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

  test("the service offers exactly the listed methods", () => {
    const listed = [...methods.space, ...methods.explicitSpace, ...methods.plain].sort();
    expect(Object.keys(service("S1")).sort()).toEqual(listed);
    expect(SPACE_METHODS.size).toBe(methods.space.length);
  });
});

describe("calls", () => {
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
    finish(new Response(JSON.stringify({ error: "context canceled" })));
    await expect(pending).rejects.toThrow("context canceled");
    const sent = fetch.mock.calls.map(([path, init]) => [path, JSON.parse(init.body as string).id]);
    expect(sent[1][0]).toBe("/bridge/cancel");
    expect(sent[1][1]).toBe(sent[0][1]);
  });
});

import { describe, expect, test } from "vitest";
import { blankRequest, type HistoryEntry, type Request, toPayload } from "./models";
import { DAY_MS, historyText, looksSensitive, newTab, readHistory, readRecovery, recoveryText } from "./persistence";

const request = (change: Partial<Request>): Request => ({ ...blankRequest(), ...change });
const stored = (initial: Partial<Request>, environment = "") => ({
  initial: request(initial),
  original: request(initial),
  environment,
});

describe("looksSensitive", () => {
  test.each([
    [{ Headers: "X-Api-Key: 1" }, true],
    [{ Headers: "Authorization: Bearer x" }, true],
    [{ Notes: "the PASSWORD is" }, true],
    [{ Body: "bearer abc" }, true],
    [{ Fields: { Path: {}, Query: [{ Position: 0, Raw: "access_key=1" }], Headers: [] } }, true],
    [{ URL: "https://user:pw@example.com/" }, true],
    [{ URL: "https://example.com/@me" }, false],
    [{ URL: "https://example.com/users?page=2", Headers: "Accept: */*" }, false],
  ])("%j is %s", (change, sensitive) => {
    expect(looksSensitive(request(change as Partial<Request>))).toBe(sensitive);
  });
});

describe("tab recovery", () => {
  test("a stored tab with a number for Body discards the whole record", () => {
    const text = JSON.stringify({
      tabs: [stored({ URL: "a" }), { ...stored({}), initial: { ...request({}), Body: 1 } }],
      index: 0,
    });
    const recovered = readRecovery(text);
    expect(recovered.tabs).toHaveLength(1);
    expect(recovered.tabs[0].initial).toEqual(blankRequest());
    expect(recovered.recovery).toBe(true);
  });

  test("a restored draft names its chosen files for the user to choose again", () => {
    const file = { ID: "ABCDEFGHIJKLMNOPQRSTUVWXYZ", Name: "upload.txt", Size: 19 };
    const payload = {
      ...toPayload({}),
      Mode: "multipart",
      Multipart: [{ FileText: false, Name: "f", Value: "", Disabled: false, File: file }],
      Binary: file,
    };
    const recovered = readRecovery(
      JSON.stringify({ tabs: [stored({ Name: "c/r", URL: "u", Payload: payload })], index: 0 }),
    );
    const restored = recovered.tabs[0].initial.Payload;
    expect(restored?.Multipart[0].File).toEqual({ ID: "", Name: "upload.txt", Size: 0 });
    expect(restored?.Binary).toEqual({ ID: "", Name: "upload.txt", Size: 0 });
    expect(recovered.tabs[0].dirty).toBe(false);
  });

  test("off opens one blank tab with recovery off", () => {
    expect(readRecovery("off")).toMatchObject({ active: 1, recovery: false, tabs: [{ id: 1, title: "" }] });
  });

  test.each(["not json", "{}", '{"tabs": []}', "null"])("%s gives the fallback", (text) => {
    expect(readRecovery(text)).toMatchObject({ active: 1, recovery: true, tabs: [{ id: 1 }] });
  });

  test("restored tabs are numbered in order, titled and marked unsaved afresh", () => {
    const tabs = [
      stored({ Name: "api/users" }, "dev"),
      { ...stored({ URL: "http://b" }), initial: request({ URL: "http://b2" }) },
    ];
    const recovered = readRecovery(JSON.stringify({ tabs, index: 1 }));
    expect(recovered.tabs.map(({ id, title, dirty, environment }) => ({ id, title, dirty, environment }))).toEqual([
      { id: 1, title: "api/users", dirty: false, environment: "dev" },
      { id: 2, title: "http://b2", dirty: true, environment: "" },
    ]);
    expect(recovered.active).toBe(2);
    expect(readRecovery(JSON.stringify({ tabs, index: 7 })).active).toBe(1);
  });

  test("private and sensitive tabs are left out; the index is -1 when the active one was", () => {
    const tabs = [
      newTab(1, request({ URL: "http://kept" })),
      newTab(2, request({ Headers: "X-API-KEY: 1" })),
      newTab(3, request({ URL: "http://private" }), true),
    ];
    const written = JSON.parse(recoveryText(tabs, 2, true));
    expect(written.tabs.map((tab: { initial: Request }) => tab.initial.URL)).toEqual(["http://kept"]);
    expect(written.index).toBe(-1);
    expect(JSON.parse(recoveryText(tabs, 1, true)).index).toBe(0);
    expect(recoveryText(tabs, 1, false)).toBe("off");
  });

  test("a request opened in a tab drops its sentAt", () => {
    const tab = newTab(4, { ...request({ URL: "http://h" }), sentAt: 5 } as HistoryEntry);
    expect("sentAt" in tab.initial).toBe(false);
  });
});

describe("history", () => {
  const now = 1_800_000_000_000;

  test("a stored empty list turns remembering on; an absent key leaves it off", () => {
    expect(readHistory("[]", 30, now)).toEqual([]);
    expect(readHistory(null, 30, now)).toBeNull();
  });

  test("entries need string URL and Method; a missing sentAt reads as now and survives", () => {
    const text = JSON.stringify([
      { URL: "http://a", Method: "GET" },
      { URL: 1, Method: "GET" },
      { URL: "http://old", Method: "GET", sentAt: now - 31 * DAY_MS },
    ]);
    expect(readHistory(text, 30, now)).toEqual([{ ...request({ URL: "http://a", Method: "GET" }), sentAt: now }]);
  });

  test("with retention 1, an entry from 25 hours ago is dropped", () => {
    const text = JSON.stringify([{ URL: "http://a", Method: "GET", sentAt: now - 25 * 3_600_000 }]);
    expect(readHistory(text, 1, now)).toEqual([]);
    expect(readHistory(text, 7, now)).toHaveLength(1);
  });

  test("writing cuts queries and fragments, drops sensitive entries and keeps 30", () => {
    const entry = (URL: string, sentAt = now): HistoryEntry => ({ ...request({ URL }), sentAt });
    const entries = [
      entry("http://a/x?token=1#f"),
      entry("http://u:p@b/"),
      entry("http://c#top"),
      ...Array.from({ length: 40 }, (_, i) => entry(`http://n/${i}`)),
    ];
    const written = JSON.parse(historyText(entries, 30, now)!);
    expect(written).toHaveLength(30);
    expect(written[0]).toEqual({ URL: "http://c", Method: "GET", sentAt: now });
    expect(historyText(null, 30, now)).toBeNull();
  });
});

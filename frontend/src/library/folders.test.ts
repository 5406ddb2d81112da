import { describe, expect, test } from "vitest";
import { type Request, blankRequest } from "../bridge";
import { type FolderChange, type FolderLists, isEmptyFolder, plannedLists } from "./folders";

const saved = (...names: string[]): Request[] => names.map((Name) => ({ ...blankRequest(), Name, ID: Name }));
const lists = (over: Partial<FolderLists> = {}): FolderLists => ({
  saved: saved("Shop/Orders/list", "Shop/cart"),
  entries: [
    { path: "Shop", icon: "🛒" },
    { path: "Shop/Empty", icon: "" },
  ],
  order: ["f:Shop", "f:Shop/Orders", "x"],
  ...over,
});
const change = (from: string, to: string, duplicate = false): FolderChange => ({ from, to, icon: "📦", duplicate });

describe("refused changes", () => {
  test.each([
    ["into itself", change("Shop", "Shop/Inner"), "Choose a different parent folder"],
    ["onto a path that holds requests", change("Shop/Empty", "Shop/Orders"), "Choose an unused collection path"],
    ["onto a request's own name", change("Shop/Empty", "Shop/cart"), "Choose an unused collection path"],
    ["onto a collection entry", change("", "Shop/Empty"), "Choose an unused collection path"],
    ["removing a folder that holds requests", change("Shop/Orders", ""), "Only empty folders can be removed"],
    ["removing a folder with entries under it", change("Shop", ""), "Only empty folders can be removed"],
  ])("%s", (_, asked, message) => {
    expect(() => plannedLists(asked, lists())).toThrow(message);
  });
});

describe("planned lists", () => {
  test("a new collection adds an entry only", () => {
    const plan = plannedLists(change("", "Api/v1"), lists());
    expect(plan.moves).toBe(false);
    expect(plan.entries).toContainEqual({ path: "Api/v1", icon: "📦" });
    expect(plan.order).toEqual(lists().order);
  });

  test("a rename re-roots entries and order keys and moves the requests", () => {
    const plan = plannedLists(change("Shop", "Store"), lists());
    expect(plan.moves).toBe(true);
    expect(plan.entries).toEqual([
      { path: "Store", icon: "📦" },
      { path: "Store/Empty", icon: "" },
    ]);
    expect(plan.order).toEqual(["f:Store", "f:Store/Orders", "x"]);
  });

  test("removing an empty folder drops its entry and order keys", () => {
    const plan = plannedLists(change("Shop/Empty", ""), lists({ order: ["f:Shop/Empty", "x"] }));
    expect(plan.entries).toEqual([{ path: "Shop", icon: "🛒" }]);
    expect(plan.order).toEqual(["x"]);
  });

  test("duplicating keeps everything and adds the copy's entries", () => {
    const plan = plannedLists(change("Shop", "Shop copy", true), lists());
    expect(plan.entries).toHaveLength(4);
    expect(plan.entries).toContainEqual({ path: "Shop copy/Empty", icon: "" });
    expect(plan.order).toEqual(lists().order);
  });

  test("only a folder without requests and without entries under it is empty", () => {
    expect(isEmptyFolder(lists(), "Shop/Empty")).toBe(true);
    expect(isEmptyFolder(lists(), "Shop")).toBe(false);
    expect(isEmptyFolder(lists(), "Shop/Orders")).toBe(false);
  });
});

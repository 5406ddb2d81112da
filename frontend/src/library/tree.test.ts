import { describe, expect, test } from "vitest";
import { type Request, blankRequest } from "../bridge";
import { type Context, type Row, buildLevel, itemsShown, reordered, treeRows } from "./tree";

const request = (Name: string, ID = Name, extra: Partial<Request> = {}): Request => ({
  ...blankRequest(),
  Name,
  ID,
  URL: `http://h/${ID}`,
  ...extra,
});
const context = (over: Partial<Context> = {}): Context => ({
  history: false,
  merged: [],
  icons: new Map(),
  order: new Map(),
  ...over,
});
const items = (...names: string[]) => names.map((name) => ({ request: request(name), name }));
const shape = (rows: Row[]) =>
  rows.map((row) => `${"  ".repeat(row.depth)}${row.kind === "folder" ? `${row.folder.name}/` : row.item.name}`);

describe("one level", () => {
  test.each([
    ["names with a slash after the first character make folders", ["a/b", "c", "a/d/e"], ["a"], ["c"]],
    ["a name starting with a slash is a leaf", ["/x", "y"], [], ["/x", "y"]],
  ])("%s", (_, names, folders, leaves) => {
    const level = buildLevel(items(...names), "", context());
    expect(level.folders.map((folder) => folder.name)).toEqual(folders);
    expect(level.leaves.map((leaf) => leaf.name)).toEqual(leaves);
  });

  test("collection entries add empty folders under their prefix, with their icons", () => {
    const merged = [
      { path: "Shop/Orders", icon: "🛒" },
      { path: "Shop", icon: "📦" },
      { path: "Other", icon: "" },
    ];
    const icons = new Map(merged.map((entry) => [entry.path, entry.icon]));
    const top = buildLevel([], "", context({ merged, icons }));
    expect(top.folders.map((folder) => [folder.name, folder.icon])).toEqual([
      ["Shop", "📦"],
      ["Other", ""],
    ]);
    const inside = buildLevel([], "Shop/", context({ merged, icons }));
    expect(inside.folders.map((folder) => [folder.path, folder.icon])).toEqual([["Shop/Orders", "🛒"]]);
  });

  test("the order list ranks folders and leaves; absent keys follow in first-seen order", () => {
    const order = new Map(["f:b", "z", "f:a"].map((key, at) => [key, at]));
    const level = buildLevel(items("a/1", "b/1", "c/1", "y", "z"), "", context({ order }));
    expect(level.folders.map((folder) => folder.name)).toEqual(["b", "a", "c"]);
    expect(level.leaves.map((leaf) => leaf.name)).toEqual(["z", "y"]);
  });

  test("history lists every item as a leaf in the order given", () => {
    const level = buildLevel(items("a/b", "c"), "", context({ history: true }));
    expect(level.folders).toEqual([]);
    expect(level.leaves.map((leaf) => leaf.name)).toEqual(["a/b", "c"]);
  });
});

test("the rows of the whole tree follow open folders only", () => {
  const saved = ["Shop/Orders/list", "Shop/cart", "home"].map((name) => request(name));
  expect(shape(treeRows(saved, context(), new Set()))).toEqual(["Shop/", "  Orders/", "    list", "  cart", "home"]);
  expect(shape(treeRows(saved, context(), new Set(["Shop/Orders"])))).toEqual(["Shop/", "  Orders/", "  cart", "home"]);
});

describe("items shown", () => {
  const saved = [request("a", "1", { Favorite: true }), request("b", "2", { Notes: "billing" })];
  test.each([
    [{ view: "Saved", favourites: false, filter: "" }, ["a", "b"]],
    [{ view: "Saved", favourites: true, filter: "" }, ["a"]],
    [{ view: "Saved", favourites: false, filter: "BILL" }, ["b"]],
    [{ view: "Saved", favourites: false, filter: "http://h/1" }, ["a"]],
    [{ view: "History", favourites: true, filter: "" }, ["h"]],
  ] as const)("%j", (filters, names) => {
    const history = [{ ...request("h"), sentAt: 1 }];
    expect(itemsShown(saved, history, filters).map((item) => item.Name)).toEqual(names);
  });
});

test("reordering swaps with the neighbour and keeps the rest of the list after", () => {
  expect(reordered(["x", "b", "a"], ["a", "b", "c"], 1, -1)).toEqual(["b", "a", "c", "x"]);
  expect(reordered(["x"], ["a", "b"], 1, 1)).toEqual(["x"]);
});

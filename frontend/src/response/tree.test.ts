import { expect, test } from "vitest";
import { childCount, childrenOf, nodeText, rootNode } from "./tree";

const body = '{ "id": 1E2, "a b": {"x": [true, null, "s\\"]"]}, "list": [], "_ok": {} }';

test("children carry their names, paths and original texts", () => {
  const root = rootNode(body)!;
  expect(root.path).toBe("$");
  const children = childrenOf(body, root);
  expect(children.map((c) => [c.name, c.path, c.kind])).toEqual([
    ["id", "$.id", "leaf"],
    ["a b", '$["a b"]', "object"],
    ["list", "$.list", "array"],
    ["_ok", "$._ok", "object"],
  ]);
  expect(nodeText(body, children[0])).toBe("1E2");
  expect(childCount(body, root)).toBe(4);
  expect([childCount(body, children[2]), childCount(body, children[3])]).toEqual([0, 0]);
  const x = childrenOf(body, childrenOf(body, children[1])[0]);
  expect(x.map((c) => [c.path, nodeText(body, c)])).toEqual([
    ['$["a b"].x[0]', "true"],
    ['$["a b"].x[1]', "null"],
    ['$["a b"].x[2]', '"s\\"]"'],
  ]);
});

test("text that is not JSON has no tree", () => {
  expect(rootNode('{"a":1,}')).toBeNull();
  expect(rootNode("// x\n{}")).toBeNull();
});

test("200 elements are all listed for paging", () => {
  const list = JSON.stringify(Array.from({ length: 200 }, (_, i) => ({ i })));
  const root = rootNode(list)!;
  expect(childCount(list, root)).toBe(200);
  expect(childrenOf(list, root)[199].path).toBe("$[199]");
});

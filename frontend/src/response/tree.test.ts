import { expect, test } from "vitest";
import { childCount, childPath, childrenOf, nodeText, rootNode } from "./tree";

const body = '{ "id": 1E2, "a b": {"x": [true, null, "s\\"]"]}, "list": [], "_ok": {} }';

test("children carry their names, paths and original texts", () => {
  const root = rootNode(body)!;
  const children = childrenOf(body, root);
  expect(children.map((c) => [c.name, childPath(root, "$", c), c.kind])).toEqual([
    ["id", "$.id", "leaf"],
    ["a b", '$["a b"]', "object"],
    ["list", "$.list", "array"],
    ["_ok", "$._ok", "object"],
  ]);
  expect(nodeText(body, children[0])).toBe("1E2");
  expect(childCount(body, root)).toBe(4);
  expect([childCount(body, children[2]), childCount(body, children[3])]).toEqual([0, 0]);
  const list = childrenOf(body, children[1])[0];
  const x = childrenOf(body, list);
  expect(x.map((c) => [childPath(list, '$["a b"].x', c), nodeText(body, c)])).toEqual([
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
  expect(childPath(root, "$", childrenOf(list, root)[199])).toBe("$[199]");
  expect(childrenOf(list, root, 80)).toHaveLength(80);
});

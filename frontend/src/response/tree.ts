// The JSON tree's nodes, read lazily from the text: a node knows where its
// value starts and ends, and its children are scanned only when it opens.
// The text has been checked with JSON.parse first, so the scanner trusts it.

export interface TreeNode {
  // The member's key, or the element's index.
  name: string;
  kind: "object" | "array" | "leaf";
  start: number;
  end: number;
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

function skipSpace(text: string, at: number): number {
  while (at < text.length && isSpace(text.charCodeAt(at))) at++;
  return at;
}

// The index after the string that starts at `at`.
function stringEnd(text: string, at: number): number {
  for (let i = at + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5c) i++;
    else if (c === 0x22) return i + 1;
  }
  return text.length;
}

// The index after the value that starts at `at`.
function valueEnd(text: string, at: number): number {
  const first = text.charCodeAt(at);
  if (first === 0x22) return stringEnd(text, at);
  if (first !== 0x7b && first !== 0x5b) {
    let i = at;
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c === 0x2c || c === 0x7d || c === 0x5d || isSpace(c)) break;
      i++;
    }
    return i;
  }
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) i = stringEnd(text, i) - 1;
    else if (c === 0x7b || c === 0x5b) depth++;
    else if ((c === 0x7d || c === 0x5d) && --depth === 0) return i + 1;
  }
  return text.length;
}

const kindAt = (text: string, at: number): TreeNode["kind"] => {
  const c = text[at];
  return c === "{" ? "object" : c === "[" ? "array" : "leaf";
};

const PLAIN_KEY = /^[A-Za-z_][A-Za-z0-9_]*$/;
export const memberPath = (parent: string, key: string): string =>
  PLAIN_KEY.test(key) ? `${parent}.${key}` : `${parent}[${JSON.stringify(key)}]`;

export const childPath = (parent: TreeNode, parentPath: string, child: TreeNode): string =>
  parent.kind === "array" ? `${parentPath}[${child.name}]` : memberPath(parentPath, child.name);

// The root of text already known to be JSON.
export function rootOf(text: string): TreeNode {
  const start = skipSpace(text, 0);
  return { name: "$", kind: kindAt(text, start), start, end: text.trimEnd().length };
}

// The root node, or null when the text is not JSON.
export function rootNode(text: string): TreeNode | null {
  try {
    JSON.parse(text);
  } catch {
    return null;
  }
  return rootOf(text);
}

// A key as written, decoded only when it holds escapes.
const keyName = (written: string): string =>
  written.includes("\\") ? (JSON.parse(written) as string) : written.slice(1, -1);

// The first `limit` children of a container.
export function childrenOf(text: string, node: TreeNode, limit = Infinity): TreeNode[] {
  if (node.kind === "leaf") return [];
  const children: TreeNode[] = [];
  let at = skipSpace(text, node.start + 1);
  while (at < node.end && text[at] !== "}" && text[at] !== "]" && children.length < limit) {
    let name = String(children.length);
    if (node.kind === "object") {
      const keyEnd = stringEnd(text, at);
      name = keyName(text.slice(at, keyEnd));
      at = skipSpace(text, skipSpace(text, keyEnd) + 1);
    }
    const end = valueEnd(text, at);
    children.push({ name, kind: kindAt(text, at), start: at, end });
    at = skipSpace(text, end);
    if (text[at] === ",") at = skipSpace(text, at + 1);
  }
  return children;
}

// How many members or elements a container has, without listing them.
export function childCount(text: string, node: TreeNode): number {
  if (node.kind === "leaf") return 0;
  const inner = skipSpace(text, node.start + 1);
  if (text[inner] === "}" || text[inner] === "]") return 0;
  let count = 1;
  let depth = 0;
  for (let i = node.start; i < node.end; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) i = stringEnd(text, i) - 1;
    else if (c === 0x7b || c === 0x5b) depth++;
    else if (c === 0x7d || c === 0x5d) depth--;
    else if (c === 0x2c && depth === 1) count++;
  }
  return count;
}

export const nodeText = (text: string, node: TreeNode): string => text.slice(node.start, node.end);

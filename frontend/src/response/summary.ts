// The list of JSON changes between two printed texts, by path.
import { type Node, type ParseError, parseTree } from "jsonc-parser";
import { DEPTH_LIMIT, PRETTY_LIMIT, depth } from "../shared";
import { memberPath } from "./tree";

export const SHOWN_CHANGES = 100;

export interface Summary {
  total: number;
  changes: string[];
}

function tree(text: string): Node | null {
  if (text.length > PRETTY_LIMIT || depth(text) > DEPTH_LIMIT) return null;
  const errors: ParseError[] = [];
  const root = parseTree(text, errors, { disallowComments: true, allowTrailingComma: false });
  return root === undefined || errors.length > 0 ? null : root;
}

const members = (node: Node): Map<string, Node> =>
  new Map((node.children ?? []).map((member) => [member.children![0].value as string, member.children![1]]));

function hasDuplicateKeys(node: Node): boolean {
  if (node.type === "object" && members(node).size !== (node.children ?? []).length) return true;
  return (node.children ?? []).some(hasDuplicateKeys);
}

export function jsonSummary(left: string, right: string): Summary | null {
  const a = tree(left);
  const b = tree(right);
  if (a === null || b === null || hasDuplicateKeys(a) || hasDuplicateKeys(b)) return null;
  const summary: Summary = { total: 0, changes: [] };
  const note = (change: string) => {
    summary.total++;
    if (summary.changes.length < SHOWN_CHANGES) summary.changes.push(change);
  };
  const source = (text: string, node: Node) => text.slice(node.offset, node.offset + node.length);
  const walk = (l: Node | undefined, r: Node | undefined, path: string) => {
    if (l === undefined) return note(`Added ${path}`);
    if (r === undefined) return note(`Removed ${path}`);
    if (l.type !== r.type) return note(`Changed ${path}`);
    if (l.type === "object") {
      const lm = members(l);
      const rm = members(r);
      const keys = [...lm.keys(), ...[...rm.keys()].filter((key) => !lm.has(key))];
      for (const key of keys) walk(lm.get(key), rm.get(key), memberPath(path, key));
    } else if (l.type === "array") {
      const length = Math.max(l.children!.length, r.children!.length);
      for (let i = 0; i < length; i++) walk(l.children![i], r.children![i], `${path}[${i}]`);
    } else if (source(left, l) !== source(right, r)) {
      note(`Changed ${path}`);
    }
  };
  walk(a, b, "$");
  return summary;
}

// Pretty-prints JSON while keeping every leaf exactly as written, so numbers
// keep their spelling and strings their escapes. Anything it cannot read
// safely comes back unchanged.
import { type Node, type ParseError, parseTree } from "jsonc-parser";

export const PRETTY_LIMIT = 300_000;
export const DEPTH_LIMIT = 80;

export interface PrettyOptions {
  sortKeys?: boolean;
  dropKeys?: ReadonlySet<string>;
}

// Deepest nesting of objects and arrays, strings skipped.
export function depth(text: string): number {
  let level = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{" || c === "[") deepest = Math.max(deepest, ++level);
    else if (c === "}" || c === "]") level--;
  }
  return deepest;
}

export function prettyJSON(text: string, options: PrettyOptions = {}): string {
  if (text.length > PRETTY_LIMIT || depth(text) > DEPTH_LIMIT) return text;
  const errors: ParseError[] = [];
  const root = parseTree(text, errors, { disallowComments: true, allowTrailingComma: false });
  if (root === undefined || errors.length > 0) return text;

  const source = (node: Node) => text.slice(node.offset, node.offset + node.length);
  const print = (node: Node, indent: string): string => {
    let children = node.children ?? [];
    if (node.type === "object") {
      const drop = options.dropKeys;
      if (drop && drop.size > 0) children = children.filter((member) => !drop.has(member.children![0].value));
      if (options.sortKeys) {
        children = [...children].sort((a, b) =>
          String(a.children![0].value).localeCompare(String(b.children![0].value)),
        );
      }
      if (children.length === 0) return node.children!.length === 0 ? source(node) : "{}";
    } else if (node.type !== "array" || children.length === 0) {
      return source(node);
    }
    const inner = indent + "  ";
    const lines = children.map((child) =>
      child.type === "property"
        ? `${inner}${source(child.children![0])}: ${print(child.children![1], inner)}`
        : inner + print(child, inner),
    );
    const [open, close] = node.type === "object" ? ["{", "}"] : ["[", "]"];
    return `${open}\n${lines.join(",\n")}\n${indent}${close}`;
  };
  return print(root, "");
}

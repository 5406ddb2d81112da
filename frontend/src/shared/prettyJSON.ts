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

const pads: string[] = [""];
const pad = (level: number) => (pads[level] ??= "  ".repeat(level));

// One pass over text that is known to be JSON: every token is copied as
// written, whitespace outside strings is replaced by the new layout.
function reindent(text: string): string {
  const out: string[] = [];
  let level = 0;
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === " " || c === "\n" || c === "\r" || c === "\t") {
      i++;
    } else if (c === '"') {
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      out.push(text.slice(i, end + 1));
      i = end + 1;
    } else if (c === "{" || c === "[") {
      let next = i + 1;
      while (/\s/.test(text[next])) next++;
      if (text[next] === (c === "{" ? "}" : "]")) {
        out.push(text.slice(i, next + 1));
        i = next + 1;
      } else {
        out.push(c, "\n", pad(++level));
        i++;
      }
    } else if (c === "}" || c === "]") {
      out.push("\n", pad(--level), c);
      i++;
    } else if (c === ",") {
      out.push(",\n", pad(level));
      i++;
    } else if (c === ":") {
      out.push(": ");
      i++;
    } else {
      let end = i + 1;
      while (end < text.length && !/[\s,\]}]/.test(text[end])) end++;
      out.push(text.slice(i, end));
      i = end;
    }
  }
  return out.join("");
}

export function prettyJSON(text: string, options: PrettyOptions = {}): string {
  if (text.length > PRETTY_LIMIT || depth(text) > DEPTH_LIMIT) return text;
  if (!options.sortKeys && !options.dropKeys?.size) {
    try {
      JSON.parse(text);
    } catch {
      return text;
    }
    return reindent(text);
  }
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

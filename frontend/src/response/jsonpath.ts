// JSONPath over a response body, with each match taken as written in the
// body. Runs inside the filter worker.
import { FunctionExpressionType, JSONPathEnvironment, type JSONValue } from "json-p3";
import { prettyJSON } from "../shared";
import { RESULT_LIMIT, type FilterAnswer } from "./filter";
import { type TreeNode, childrenOf, nodeText, rootOf } from "./tree";

export const EXPRESSION_LIMIT = 4096;
const MATCH_LIMIT = 100_000;
const TOO_MANY = "Filter exceeds 8 MiB or 100,000 matches. Narrow the path.";

// I-Regexp to a JavaScript pattern: "." never matches a line end, and "^" and
// "$" outside a class are plain characters.
export function iRegexp(pattern: string): string {
  let out = "";
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\") {
      out += c + (pattern[++i] ?? "");
    } else if (inClass) {
      if (c === "]") inClass = false;
      out += c;
    } else if (c === "[") {
      inClass = true;
      out += c;
      if (pattern[i + 1] === "^") out += pattern[++i];
    } else if (c === ".") out += "[^\\n\\r]";
    else if (c === "^" || c === "$") out += `\\${c}`;
    else out += c;
  }
  return out;
}

function patternFunction(whole: boolean) {
  const cache = new Map<string, RegExp | null>();
  return {
    argTypes: [FunctionExpressionType.ValueType, FunctionExpressionType.ValueType],
    returnType: FunctionExpressionType.LogicalType,
    call(value: unknown, pattern: unknown): boolean {
      if (typeof value !== "string" || typeof pattern !== "string") return false;
      if (!cache.has(pattern)) {
        try {
          const source = iRegexp(pattern);
          cache.set(pattern, new RegExp(whole ? `^(?:${source})$` : source, "u"));
        } catch {
          cache.set(pattern, null);
        }
      }
      return cache.get(pattern)?.test(value) ?? false;
    },
  };
}

const environment = new JSONPathEnvironment();
environment.functionRegister.set("match", patternFunction(true));
environment.functionRegister.set("search", patternFunction(false));

// Finds a match's place in the body by walking its location; every
// container is scanned at most once per run.
function locator(body: string) {
  const root = rootOf(body);
  const scanned = new Map<number, TreeNode[]>();
  return (location: (string | number)[]): TreeNode => {
    let node = root;
    for (const step of location) {
      let children = scanned.get(node.start);
      if (children === undefined) scanned.set(node.start, (children = childrenOf(body, node)));
      // With repeated keys the last one is the value JSON.parse kept.
      node = typeof step === "number" ? children[step] : children.findLast((child) => child.name === step)!;
    }
    return node;
  };
}

export function evaluateJSONPath(body: string, expression: string): FilterAnswer {
  let data: JSONValue;
  try {
    data = JSON.parse(body) as JSONValue;
  } catch {
    return { error: "Expected a JSON response." };
  }
  if (expression.length > EXPRESSION_LIMIT) return { error: "Filter exceeds 4096 characters." };
  try {
    const locate = locator(body);
    const texts: string[] = [];
    let total = 0;
    for (const node of environment.lazyQuery(expression, data)) {
      if (texts.length >= MATCH_LIMIT) return { error: TOO_MANY };
      const text = nodeText(body, locate(node.location));
      total += text.length + 1;
      if (total > RESULT_LIMIT) return { error: TOO_MANY };
      texts.push(text);
    }
    return { count: texts.length, text: prettyJSON(`[${texts.join(",")}]`) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

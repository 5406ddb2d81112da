// The response filter: XPath 1.0 in the page, RFC 9535 JSONPath in a worker.
// The HTML parser is loaded when an HTML body is first filtered.
import type { DefaultTreeAdapterMap } from "parse5";
import { isHTMLBody } from "./views";

export const RESULT_LIMIT = 8_388_608;
export const FILTER_TIMEOUT_MS = 3000;

export type FilterAnswer = { count: number; text: string } | { error: string };

export const filterMode = (body: string): "XPath" | "JSONPath" => (/^\s*</.test(body) ? "XPath" : "JSONPath");

type ParsedNode = DefaultTreeAdapterMap["node"];
const NAME = /^[A-Za-z_][A-Za-z0-9._-]*$/;
const MAX_DEPTH = 250;
const MAX_NODES = 100_000;
const TOO_LARGE = "Document is too deeply nested or large for XPath.";

// HTML becomes an XML document of its well-named elements, attributes and text.
async function htmlDocument(body: string): Promise<Document> {
  const { parse } = await import("parse5");
  const parsed = parse(body);
  const xml = document.implementation.createDocument(null, null);
  let nodes = 0;
  const copy = (node: ParsedNode, into: Node, depth: number) => {
    if (++nodes > MAX_NODES || depth > MAX_DEPTH) throw new Error(TOO_LARGE);
    if (node.nodeName === "#text" && "value" in node) {
      if (into !== xml) into.appendChild(xml.createTextNode(node.value));
      return;
    }
    let target = into;
    if ("tagName" in node) {
      if (!NAME.test(node.tagName)) return;
      const element = xml.createElementNS(null, node.tagName);
      for (const attribute of node.attrs) {
        if (NAME.test(attribute.name)) element.setAttribute(attribute.name, attribute.value);
      }
      // A document holds one element at its top.
      if (into === xml && xml.documentElement !== null) return;
      into.appendChild(element);
      target = element;
    }
    const children = "content" in node ? node.content.childNodes : "childNodes" in node ? node.childNodes : [];
    for (const child of children) copy(child as ParsedNode, target, depth + 1);
  };
  copy(parsed as ParsedNode, xml, 0);
  return xml;
}

function xmlDocument(body: string): Document {
  if (/<!(DOCTYPE|ENTITY)/i.test(body)) throw new Error("XML documents with DTDs are unsupported.");
  const parsed = new DOMParser().parseFromString(body, "application/xml");
  if (parsed.getElementsByTagName("parsererror").length > 0) throw new Error("Invalid XML document.");
  return parsed;
}

export async function runXPath(headers: string, body: string, expression: string): Promise<FilterAnswer> {
  try {
    const doc = isHTMLBody(headers, body) ? await htmlDocument(body) : xmlDocument(body);
    const result = doc.evaluate(expression, doc, null, XPathResult.ANY_TYPE, null);
    const items: string[] = [];
    if (result.resultType === XPathResult.NUMBER_TYPE) items.push(String(result.numberValue));
    else if (result.resultType === XPathResult.STRING_TYPE) items.push(result.stringValue);
    else if (result.resultType === XPathResult.BOOLEAN_TYPE) items.push(String(result.booleanValue));
    else {
      const serializer = new XMLSerializer();
      let total = 0;
      for (let node = result.iterateNext(); node !== null; node = result.iterateNext()) {
        const item = node.nodeValue ?? serializer.serializeToString(node);
        total += item.length;
        if (total > RESULT_LIMIT) return { error: "Results exceed 8 MiB" };
        items.push(item);
      }
    }
    return { count: items.length, text: items.join("\n") };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

// Runs a JSONPath query in a worker of its own, stopped when `signal` aborts
// or after the time limit.
export function runJSONPath(body: string, expression: string, signal: AbortSignal): Promise<FilterAnswer> {
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./jsonpath.worker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve({ error: "Could not run JSONPath filter." });
      return;
    }
    const finish = (answer: FilterAnswer | null) => {
      clearTimeout(timer);
      signal.removeEventListener("abort", abandon);
      worker.terminate();
      if (answer !== null) resolve(answer);
    };
    const abandon = () => finish(null);
    const timer = setTimeout(
      () => finish({ error: "Filter timed out. Narrow the path or simplify the pattern." }),
      FILTER_TIMEOUT_MS,
    );
    signal.addEventListener("abort", abandon, { once: true });
    worker.onmessage = (event: MessageEvent<FilterAnswer>) => finish(event.data);
    worker.onerror = () => finish({ error: "Could not run JSONPath filter." });
    worker.postMessage({ body, expression });
  });
}

// Code in other languages, generated from the request that the exported
// curl command parses back into, so whatever the export masks stays masked.
import type { Request } from "../bridge";

export type Language = "cURL" | "HTTPie CLI" | "JavaScript" | "Python";
export const LANGUAGES: Language[] = ["cURL", "HTTPie CLI", "JavaScript", "Python"];

export const FALLBACK = "Use cURL for file uploads, forms, repeated headers or unsupported request types.";

// Names lower-cased, in order; a name given twice cannot be expressed.
function headerMap(headers: string): Record<string, string> {
  const map: Record<string, string> = {};
  for (const line of headers.split("\n")) {
    if (line.trim() === "") continue;
    const colon = line.indexOf(":");
    const name = (colon < 0 ? line : line.slice(0, colon)).trim().toLowerCase();
    const value = colon < 0 ? "" : line.slice(colon + 1).trim();
    if (Object.hasOwn(map, name)) throw new Error(FALLBACK);
    map[name] = value;
  }
  return map;
}

// A single-quoted shell word; a quote inside closes, escapes and reopens.
export const shellQuote = (text: string): string => `'${text.replaceAll("'", "'\\''")}'`;

function httpie(request: Request, headers: Record<string, string>): string {
  return [
    "http",
    "--ignore-stdin",
    ...(request.Body === "" ? [] : [`--raw=${shellQuote(request.Body)}`]),
    "--",
    shellQuote(request.Method),
    shellQuote(request.URL),
    ...Object.entries(headers).map(([name, value]) => shellQuote(`${name}:${value}`)),
  ].join(" ");
}

function python(request: Request, headers: Record<string, string>): string {
  const data = request.Body === "" ? "" : `\n    data=${JSON.stringify(request.Body)}.encode("utf-8"),`;
  return [
    "import requests",
    "",
    "response = requests.request(",
    `    ${JSON.stringify(request.Method)}, ${JSON.stringify(request.URL)},`,
    `    headers=${JSON.stringify(headers, null, 4)},${data}`,
    "    timeout=30, allow_redirects=False,",
    ")",
    "print(response.status_code, response.text)",
  ].join("\n");
}

function javascript(request: Request, headers: Record<string, string>): string {
  const method = request.Method.toUpperCase();
  if (request.Body !== "" && (method === "GET" || method === "HEAD")) throw new Error(FALLBACK);
  const options = {
    method: request.Method,
    headers,
    ...(request.Body === "" ? {} : { body: request.Body }),
    redirect: "manual",
    credentials: "omit",
  };
  return [
    `const response = await fetch(${JSON.stringify(request.URL)}, ${JSON.stringify(options, null, 2)});`,
    "console.log(response.status, await response.text());",
  ].join("\n");
}

// Throws FALLBACK for what the language cannot carry.
export function generate(request: Request, language: Exclude<Language, "cURL">): string {
  if (request.Payload !== null) throw new Error(FALLBACK);
  const headers = headerMap(request.Headers);
  if (language === "HTTPie CLI") return httpie(request, headers);
  if (language === "Python") return python(request, headers);
  return javascript(request, headers);
}

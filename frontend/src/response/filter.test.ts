import { expect, test } from "vitest";
import { filterMode, runXPath } from "./filter";

const HTML = "Content-Type: text/html; charset=utf-8";

test.each([
  [
    "nodes as serialised XML",
    "",
    "<list><item a='1'>x</item><item>y</item></list>",
    "//item",
    2,
    '<item a="1">x</item>\n<item>y</item>',
  ],
  ["attribute values", "", "<a><b href='/1'/><b href='/2'/></a>", "//@href", 2, "/1\n/2"],
  ["a number", "", "<a><b/><b/></a>", "count(//b)", 1, "2"],
  ["a boolean", "", "<a/>", "boolean(//a)", 1, "true"],
  ["HTML by content type", HTML, "<p>one<a href='/x'>two</a></p>", "//a/@href", 1, "/x"],
  ["a doctype in HTML", HTML, "<!DOCTYPE html><title>T</title>", "//title", 1, "<title>T</title>"],
  [
    "badly named elements dropped with their content",
    HTML,
    "<div><x:y>gone</x:y><b>kept</b></div>",
    "//div",
    1,
    "<div><b>kept</b></div>",
  ],
])("%s", async (_, headers, body, expression, count, text) => {
  await expect(runXPath(headers, body, expression)).resolves.toEqual({ count, text });
});

test.each([
  ["a DTD", "", '<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>', "XML documents with DTDs are unsupported."],
  ["broken XML", "", "<a><b></a>", "Invalid XML document."],
  ["nesting past 250 levels", HTML, "<div>".repeat(260), "Document is too deeply nested or large for XPath."],
])("fails on %s", async (_, headers, body, error) => {
  await expect(runXPath(headers, body, "/*")).resolves.toEqual({ error });
});

test("the mode follows the body's first character", () => {
  expect([filterMode("  <a/>"), filterMode('{"a":1}'), filterMode("[1]")]).toEqual(["XPath", "JSONPath", "JSONPath"]);
});

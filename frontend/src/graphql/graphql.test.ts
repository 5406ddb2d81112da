import { buildSchema, introspectionFromSchema } from "graphql";
import { describe, expect, it } from "vitest";
import {
  type GraphSchema,
  insertSuggestion,
  operationNames,
  readSchema,
  suggestionLabel,
  suggestionTitle,
  suggestionsFor,
  tabSuggestion,
  validationMessage,
  wordBefore,
} from ".";

const SDL = `
  type User { id: ID! name: String "Where they live" address(format: String, short: Boolean): [Line!]! }
  type Line { text: String }
  type Query { viewer: User user(id: ID!): User items(first: Int): [User] }
  type Mutation { rename(id: ID!, name: String!): User }
`;
const introspection = introspectionFromSchema(buildSchema(SDL));

function schemaOf(text: string, fromFile = false): GraphSchema {
  const read = readSchema(text, fromFile);
  if ("error" in read) throw new Error(read.error);
  return read.schema;
}

describe("reading a schema", () => {
  it.each([
    ["an answer wrapped in data", JSON.stringify({ data: introspection }), false],
    ["a bare __schema object", JSON.stringify(introspection), false],
    ["an SDL file", SDL, true],
    ["an introspection file", JSON.stringify(introspection), true],
  ])("reads %s with the query root first and a client schema", (_, text, fromFile) => {
    const schema = schemaOf(text, fromFile);
    expect(schema.types[0].name).toBe("Query");
    expect(schema.types.map((type) => type.name)).toEqual(expect.arrayContaining(["User", "Line", "Mutation"]));
    expect(schema.types.some((type) => type.name.startsWith("__"))).toBe(false);
    expect(schema.client).not.toBeNull();
  });

  it("reads SDL into the same types, fields and suggestions as its introspection", () => {
    const fromSDL = schemaOf(SDL, true);
    const fromIntrospection = schemaOf(JSON.stringify(introspection));
    expect(fromSDL.types.map((type) => type.name)).toEqual(fromIntrospection.types.map((type) => type.name));
    for (const { name } of fromSDL.types) {
      expect(suggestionsFor(fromSDL, name, "{ ", 2)).toEqual(suggestionsFor(fromIntrospection, name, "{ ", 2));
    }
    expect(suggestionsFor(fromSDL, "", "{ viewer { ", 11)).toEqual(
      suggestionsFor(fromIntrospection, "", "{ viewer { ", 11),
    );
  });

  it.each([
    ["an SDL file of scalars only", "scalar Date\nscalar Url", true, "No schema fields available"],
    [
      "an answer without __schema",
      '{"errors":[{"message":"disabled"}]}',
      false,
      "No schema returned. This endpoint may disable introspection.",
    ],
    [
      "types that are not a list",
      '{"__schema":{"types":{}}}',
      false,
      "No schema returned. This endpoint may disable introspection.",
    ],
    [
      "a JSON value that is not an object",
      "null",
      false,
      "No schema returned. This endpoint may disable introspection.",
    ],
    ["an answer that is not JSON", "<html>", false, "Expected a JSON schema response."],
    ["a file that is not JSON", "{ nope", true, "The schema file is not valid JSON."],
    [
      "fields with a bad argument",
      '{"__schema":{"types":[{"name":"Q","fields":[{"name":"a","type":{},"args":[{}]}]}]}}',
      false,
      "No schema fields available",
    ],
  ])("refuses %s", (_, text, fromFile, message) => {
    expect(readSchema(text, fromFile)).toEqual({ error: message });
  });

  it.each([
    ["broken SDL", "type Query {", /^Syntax Error/],
    ["an unknown type", "type Query { a: Nope }", /Unknown type: "Nope"/],
    ["an invalid schema", "type Query { a: String }\ninput In { b: Query }", /must be Input Type/],
  ])("gives the schema builder's message for %s", (_, text, message) => {
    const read = readSchema(text, true);
    expect("error" in read && read.error).toMatch(message);
  });

  it("reads SDL without a query root", () => {
    const schema = schemaOf("type User { id: ID }", true);
    expect(schema.types.map((type) => type.name)).toEqual(["User"]);
    expect(schema.client?.getQueryType() ?? null).toBeNull();
  });

  it("keeps types without kinds, and no client schema, in their order after the root", () => {
    const part = {
      queryType: { name: "Root" },
      types: [
        { name: "A", fields: [{ name: "x", type: { name: "Int" }, args: [] }] },
        { name: "Root", fields: [{ name: "a", type: { ofType: { ofType: { name: "A" } } }, args: [{ name: "id" }] }] },
        { name: "B", fields: [] },
      ],
    };
    const schema = schemaOf(JSON.stringify({ data: { __schema: part } }));
    expect(schema.client).toBeNull();
    expect(schema.types.map((type) => type.name)).toEqual(["Root", "A", "B"]);
    expect(suggestionsFor(schema, "", "{ ", 2)).toEqual([
      { name: "a", text: "a", description: "", detail: "A", args: ["id"] },
    ]);
  });
});

describe("suggestions", () => {
  it.each([
    ["query { vi", "vi"],
    ["{ user(id: 1) { _na9", "_na9"],
    ["x 9ab", "ab"],
    ["{ a-", ""],
    ["", ""],
  ])("the word before the cursor in %j is %j", (text, word) => {
    expect(wordBefore(text, text.length)).toBe(word);
  });

  const schema = schemaOf(SDL, true);
  const names = (selected: string, query: string, at = query.length) =>
    suggestionsFor(schema, selected, query, at).map((entry) => entry.text);

  it("completes at the cursor through the language service", () => {
    expect(names("", "{ viewer { ")).toEqual(["id", "name", "address", "__typename"]);
    expect(names("", "{ user(")).toEqual(["id: "]);
    expect(names("", "{ viewer { id }", 2)).toEqual(expect.arrayContaining(["viewer", "user", "items"]));
  });

  it("lists the selected type's fields by prefix, ignoring case, with arguments and types", () => {
    expect(names("User", "{ viewer { A")).toEqual(["address"]);
    expect(names("Query", "{ ")).toEqual(["viewer", "user", "items"]);
    const [address] = suggestionsFor(schema, "User", "{ viewer { ad", 13);
    expect(suggestionLabel(address)).toBe("address(format, short) → Line");
    expect(suggestionTitle(address)).toBe("Where they live · Line");
    const [items] = suggestionsFor(schema, "Query", "{ it", 4);
    expect(suggestionLabel(items)).toBe("items(first) → User");
  });

  it.each([
    ["replaces the word", "{ i", { start: 3, end: 3 }, "id", "{ id", 4],
    ["replaces the word and the selection", "{ vixx }", { start: 4, end: 6 }, "viewer", "{ viewer }", 8],
    ["keeps an argument's colon", "{ user(i", { start: 8, end: 8 }, "id: ", "{ user(id: ", 11],
    ["does not double a colon", "{ user(i : 1) }", { start: 8, end: 8 }, "id: ", "{ user(id : 1) }", 9],
    ["inserts with no word", "{ ", { start: 2, end: 2 }, "viewer", "{ viewer", 8],
  ])("inserting %s", (_, query, cursor, text, result, at) => {
    expect(insertSuggestion(query, cursor, text)).toEqual({ text: result, cursor: at });
  });

  it.each([
    ["the only suggestion", "{ vie", ["viewer"], "viewer"],
    ["not when it is the word already", "{ viewer", ["viewer"], null],
    ["not without a word", "{ ", ["viewer"], null],
    ["not among several", "{ i", ["id", "items"], null],
  ])("Tab inserts %s", (_, query, list, expected) => {
    const suggestions = list.map((name) => ({ name, text: name, description: "", detail: "", args: [] }));
    expect(tabSuggestion(suggestions, query, query.length)?.name ?? null).toBe(expected);
  });
});

describe("validation and operation names", () => {
  const client = schemaOf(SDL, true).client!;

  it.each([
    ["a valid query", "query Me { viewer { id } }", "Valid query"],
    [
      "an unknown field",
      "{\n  viewer {\n    nope\n  }\n}",
      'Line 3, column 5 · Cannot query field "nope" on type "User". Did you mean "name"?',
    ],
    ["a parse failure", "{ viewer {", "Syntax Error: Expected Name, found <EOF>."],
  ])("%s", (_, query, message) => {
    expect(validationMessage(client, query)).toBe(message);
  });

  it("stops at 10,000 tokens", () => {
    const long = `{ viewer { ${"id ".repeat(10_000)} } }`;
    expect(validationMessage(client, long)).toMatch(/Document contains more that 10000 tokens/);
    expect(operationNames(long)).toEqual([]);
  });

  it("names the named operations of a query that parses", () => {
    expect(
      operationNames('query A { viewer { id } } mutation B { rename(id: 1, name: "x") { id } } { viewer { id } }'),
    ).toEqual(["A", "B"]);
    expect(operationNames("query A {")).toEqual([]);
  });
});

// GraphQL editing in Chromium against the real program and a GraphQL
// endpoint of the test's own, built with the reference implementation.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { buildSchema, graphql } from "graphql";
import { button, openBrowser, readBody, session, startServer, urlField, visible } from "./harness.mjs";

const SDL = `
  "Someone with an account"
  type User { id: ID! name: String email: String friends(first: Int): [User!]! }
  type Query { viewer: User user(id: ID!): User }
`;
const schema = buildSchema(SDL);
const ada = { id: "1", name: "Ada", email: "ada@example.test", friends: () => [] };
const root = { viewer: () => ada, user: ({ id }) => (id === "1" ? ada : null) };

let browser;
let server;
const seen = [];

before(async () => {
  browser = await openBrowser();
  server = await startServer(async (request, response) => {
    const body = JSON.parse((await readBody(request)) || "{}");
    seen.push({ method: request.method, url: request.url, body });
    response.setHeader("Content-Type", "application/json");
    if (request.url === "/huge") {
      response.end(JSON.stringify({ data: { padding: "x".repeat(3 * 1024 * 1024) } }));
    } else if (request.url === "/closed") {
      response.end(JSON.stringify({ errors: [{ message: "Introspection is disabled" }] }));
    } else {
      const { query, operationName, variables } = body;
      response.end(
        JSON.stringify(
          await graphql({ schema, source: query, rootValue: root, operationName, variableValues: variables }),
        ),
      );
    }
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const query = (page) => visible(page.getByLabel("Query or mutation"));
const schemaType = (page) => visible(page.getByLabel("Schema type"));

async function graphqlTab(page, path = "/graphql") {
  await urlField(page).fill(`${server.origin}${path}`);
  await visible(page.getByLabel("Body type")).selectOption("graphql");
  await query(page).waitFor();
}

test("a schema loads by introspection and drives suggestions, validation and the send", async () => {
  const { page, close } = await session(browser);
  try {
    await graphqlTab(page);
    await button(page, "Load schema").click();
    await schemaType(page).waitFor();
    const introspection = seen.at(-1);
    assert.equal(introspection.method, "POST");
    assert.equal(introspection.body.operationName, "VantrelSchema");
    assert.match(introspection.body.query, /^\s*query VantrelSchema \{/);
    assert.equal(await button(page, "Refresh schema").isEnabled(), true);
    assert.equal(await schemaType(page).inputValue(), "");

    // A suggestion at the cursor, pressed and then by Tab.
    await query(page).fill("{ viewer { i");
    await button(page, "id → ID!").click();
    assert.equal(await query(page).inputValue(), "{ viewer { id");
    await query(page).press("End");
    await query(page).pressSequentially(" ema");
    await query(page).press("Tab");
    assert.equal(await query(page).inputValue(), "{ viewer { id email");

    // A type's own fields, with their arguments and types.
    await schemaType(page).selectOption("User");
    await query(page).fill("{ viewer { fr");
    await button(page, "friends(first) → User").waitFor();

    await query(page).fill("query Me {\n  viewer {\n    nope\n  }\n}");
    await button(page, "Validate").click();
    const message = 'Line 3, column 5 · Cannot query field "nope" on type "User". Did you mean "name"?';
    await button(page, `${message} ×`).click();
    await visible(page.getByText(message)).waitFor({ state: "detached" });

    // The operation name field offers the query's named operations.
    const options = await visible(page.getByLabel("Operation name")).evaluate((input) =>
      [...input.list.options].map((option) => option.value),
    );
    assert.deepEqual(options, ["Me"]);

    await button(page, "Send").click();
    await visible(page.getByText("1 GraphQL error")).waitFor();
    assert.equal(seen.at(-1).body.query, "query Me {\n  viewer {\n    nope\n  }\n}");

    // Another endpoint forgets the schema.
    await urlField(page).fill(`${server.origin}/other`);
    await schemaType(page).waitFor({ state: "detached" });
    await button(page, "Load schema").waitFor();
  } finally {
    await close();
  }
});

test("a schema file comes through the chooser; refusals leave the draft and the response alone", async () => {
  const { page, close } = await session(browser);
  try {
    await graphqlTab(page);
    await query(page).fill("{ viewer { id } }");
    await button(page, "Send").click();
    await visible(page.getByText("200 OK")).waitFor();

    const chooser = page.getByLabel("Local GraphQL schema");
    const choose = (name, text) =>
      chooser.first().setInputFiles({ name, mimeType: "text/plain", buffer: Buffer.from(text) });
    await choose("scalars.graphql", "scalar Date");
    await visible(page.getByText("No schema fields available")).waitFor();
    await choose("big.graphql", `# ${"x".repeat(8 * 1024 * 1024)}`);
    await visible(page.getByText("Schema exceeds 8 MiB.")).waitFor();

    // The same file twice: the chooser is reset after each choice.
    await choose("schema.graphql", SDL);
    await schemaType(page).waitFor();
    await visible(page.getByText("Schema exceeds 8 MiB.")).waitFor({ state: "detached" });
    assert.deepEqual(await schemaType(page).locator("option").allInnerTexts(), ["At cursor", "Query", "User"]);
    await urlField(page).fill(`${server.origin}/huge`);
    await schemaType(page).waitFor({ state: "detached" });
    await choose("schema.graphql", SDL);
    await schemaType(page).waitFor();

    for (const [path, failure] of [
      ["/huge", "Schema exceeds the 2 MiB preview limit."],
      ["/closed", "No schema returned. This endpoint may disable introspection."],
    ]) {
      await urlField(page).fill(`${server.origin}${path}`);
      await visible(page.getByRole("button", { name: /^(Load|Refresh) schema$/ })).click();
      await visible(page.getByText(failure)).waitFor();
    }
    assert.equal(await query(page).inputValue(), "{ viewer { id } }");
    await visible(page.getByText("200 OK")).waitFor();
  } finally {
    await close();
  }
});

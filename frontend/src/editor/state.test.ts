import { beforeEach, describe, expect, it } from "vitest";
import { type Request, blankRequest, defaultAuthentication } from "../bridge";
import type { GraphSchema } from "../graphql";
import { type TabState, changeTab, openTab, spaceOf, startSpace } from "../tabs";
import { graphqlSchema } from "./state";

const schema: GraphSchema = { types: [{ name: "Query", fields: [] }], client: null };
const draft = (tab: TabState, change: Partial<Request>) => ({ draft: { ...tab.draft, ...change } });
const fields = (tab: TabState, change: Partial<NonNullable<Request["Fields"]>>) =>
  draft(tab, { Fields: { Path: {}, Query: [], Headers: [], ...tab.draft.Fields, ...change } });

describe("a loaded GraphQL schema", () => {
  let id = 0;
  beforeEach(() => {
    localStorage.clear();
    startSpace("Personal");
    openTab("Personal", { ...blankRequest(), URL: "http://127.0.0.1/graphql" }, false);
    id = spaceOf("Personal")!.active;
    changeTab(id, {
      environment: "Local",
      environments: [{ Name: "Local", Values: { token: "a" } }],
    });
    graphqlSchema.change(id, { schema });
  });

  it.each<[string, (tab: TabState) => Partial<TabState>]>([
    ["the URL", (tab) => draft(tab, { URL: "http://127.0.0.1/other" })],
    ["the headers", (tab) => draft(tab, { Headers: "X-Team: b" })],
    ["a disabled header row", (tab) => fields(tab, { Headers: [{ Position: 0, Raw: "X-Team: b" }] })],
    ["a path parameter", (tab) => fields(tab, { Path: { id: "2" } })],
    ["the environment", () => ({ environment: "" })],
    ["the environment's values", () => ({ environments: [{ Name: "Local", Values: { token: "b" } }] })],
    ["the authentication", () => ({ authentication: { ...defaultAuthentication(), Mode: "bearer", Secret: "t" } })],
    ["Enable secrets", () => ({ secrets: true })],
  ])("is forgotten when %s changes", (_, change) => {
    changeTab(id, change);
    expect(graphqlSchema.get(id).schema).toBeNull();
  });

  it.each<[string, (tab: TabState) => Partial<TabState>]>([
    ["the query", (tab) => draft(tab, { Payload: { ...tab.draft.Payload!, Query: "{ a }" } })],
    ["the method", (tab) => draft(tab, { Method: "POST" })],
    ["the section", () => ({ section: "Options" })],
    [
      "the environments, reloaded with the same values",
      () => ({ environments: [{ Name: "Local", Values: { token: "a" } }] }),
    ],
    ["the response", () => ({ error: "Request cancelled" })],
  ])("stays when %s changes", (_, change) => {
    changeTab(id, change);
    expect(graphqlSchema.get(id).schema).toBe(schema);
  });
});

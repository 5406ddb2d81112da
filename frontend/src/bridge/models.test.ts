import { describe, expect, test } from "vitest";
import { blankRequest, toImportPlan, toRequest, toResult } from "./models";

describe("record conversion", () => {
  test("missing fields take their defaults, null lists become empty, null records stay null", () => {
    expect(toRequest({ URL: "http://a", Payload: null, Fields: { Query: null, Headers: [{ Raw: "X: 1" }] } })).toEqual({
      ...blankRequest(),
      Method: "",
      URL: "http://a",
      Fields: { Path: {}, Query: [], Headers: [{ Position: 0, Raw: "X: 1" }] },
    });
    const plan = toImportPlan({
      Requests: [{ Payload: { Form: [{ Name: "f", File: null }], Binary: { ID: "b" } } }],
      Environments: [{ Name: "dev", Values: null }],
      Warnings: null,
    });
    expect(plan.Requests[0].Payload).toEqual({
      Format: "",
      Query: "",
      Variables: "",
      Operation: "",
      Mode: "",
      Form: [{ FileText: false, Name: "f", Value: "", Disabled: false, File: null }],
      Multipart: [],
      Binary: { ID: "b", Name: "", Size: 0 },
    });
    expect(plan.Environments).toEqual([{ Name: "dev", Values: {} }]);
    expect(plan.Warnings).toEqual([]);
    expect(toResult(null)).toMatchObject({ Links: [], Journey: [], Millis: 0, Truncated: false });
  });

  test("a blank request is a GET with everything else at its default", () => {
    expect(blankRequest()).toEqual({ ...toRequest({}), Method: "GET" });
    expect(blankRequest().Payload).toBeNull();
  });
});

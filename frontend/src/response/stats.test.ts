import { expect, test } from "vitest";
import { type Result, toResult } from "../bridge";
import { answeredVersion, hops } from "./stats";

const answer = (timing: unknown): Result => toResult({ Stats: "Total  12 ms", Timing: timing });

test("hops and their phases come from the timing data, in milliseconds", () => {
  const result = answer([
    {
      Title: "1. GET 301 Moved Permanently HTTP/1.1",
      Protocol: "HTTP/1.1",
      HeadersMicros: 8000,
      Phases: [
        { Label: "DNS", Micros: 1500 },
        { Label: "Connect", Micros: 500 },
        { Label: "TLS", Micros: 4000 },
      ],
    },
    { Title: "2. GET 200 OK HTTP/2.0", Protocol: "HTTP/2.0", HeadersMicros: 2500, Phases: [] },
  ]);
  expect(hops(result)).toEqual([
    {
      title: "1. GET 301 Moved Permanently HTTP/1.1",
      toHeaders: 8,
      phases: [
        { label: "DNS", millis: 1.5 },
        { label: "Connect", millis: 0.5 },
        { label: "TLS", millis: 4 },
      ],
    },
    { title: "2. GET 200 OK HTTP/2.0", toHeaders: 2.5, phases: [] },
  ]);
  // The version shown is that of the last hop.
  expect(answeredVersion(result)).toBe("HTTP/2.0");
});

test("an answer without timing data draws no chart and shows no version", () => {
  for (const timing of [undefined, null, "not a list"]) {
    expect(hops(answer(timing))).toEqual([]);
    expect(answeredVersion(answer(timing))).toBe("");
  }
});

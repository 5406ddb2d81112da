import { expect, test } from "vitest";
import { answeredVersion, hops } from "./stats";

test("hops and their phases are read from the Stats text", () => {
  const stats =
    "Total         12 ms\nBody capture  0.4 ms\nBody size     2 bytes\n\n" +
    "1. GET  301 Moved Permanently  HTTP/1.1  ·  8.0 ms to headers\n   DNS           1.5 ms\n   Connect       0.5 ms\n   TLS           4.0 ms\n   Write         0.1 ms\n   Wait          1.9 ms\n" +
    "2. GET  200 OK  HTTP/1.1  ·  2.5 ms to headers\n   Reused connection\n   Write         0.1 ms\n   Wait          2.3 ms\n" +
    "\nTLS 1.3 · TLS_AES_128_GCM_SHA256\nIssued to   localhost";
  expect(hops(stats)).toEqual([
    {
      title: "1. GET 301 Moved Permanently HTTP/1.1",
      toHeaders: 8,
      phases: [
        { label: "DNS", millis: 1.5 },
        { label: "Connect", millis: 0.5 },
        { label: "TLS", millis: 4 },
        { label: "Write", millis: 0.1 },
        { label: "Wait", millis: 1.9 },
      ],
    },
    {
      title: "2. GET 200 OK HTTP/1.1",
      toHeaders: 2.5,
      phases: [
        { label: "Write", millis: 0.1 },
        { label: "Wait", millis: 2.3 },
      ],
    },
  ]);
  expect(hops("")).toEqual([]);
});

test("the version shown is that of the last hop", () => {
  const hop = (n: number, version: string) => `${n}. GET  200 OK  ${version}  ·  1.0 ms to headers\n`;
  expect(answeredVersion("Total  2 ms\n\n" + hop(1, "HTTP/1.1") + hop(2, "HTTP/2.0"))).toBe("HTTP/2.0");
  expect(answeredVersion("")).toBe("");
});

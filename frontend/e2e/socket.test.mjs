// A WebSocket request in Chromium against the real program and Python's
// websockets server: drafts, the composer, ping, close, and the log after.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { button, openBrowser, session, urlField, violations, visible } from "./harness.mjs";

const script = join(dirname(fileURLToPath(import.meta.url)), "../../backend/execute/testing/test_websocket.py");

let browser;
let server;
let port;

before(async () => {
  server = spawn("python3", [script], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve) => createInterface({ input: server.stdout }).once("line", resolve));
  port = Number(line.split(" ")[1]);
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
});

const messages = (page) => visible(page.getByRole("list", { name: "Messages" }).locator("li"));

for (const theme of ["light", "dark"]) {
  test(`an open and a closed WebSocket pass axe in the ${theme} theme`, async () => {
    const { page, close } = await session(browser, { colorScheme: theme });
    try {
      await urlField(page).fill(`ws://127.0.0.1:${port}/echo`);
      await button(page, "Messages").click();
      await button(page, "Add message").click();
      await page.keyboard.press("Control+Enter");
      await visible(page.getByLabel("Message", { exact: true })).fill("hi");
      await button(page, "Send").last().click();
      await visible(page.getByRole("status").getByText("Connected · 2 messages")).waitFor();
      const found = await violations(page, "open");
      await button(page, "Close").click();
      await visible(page.getByText("Closed with 1000")).waitFor();
      found.push(...(await violations(page, "closed")));
      assert.deepEqual(found, []);
    } finally {
      await close();
    }
  });
}

test("a WebSocket opens, takes drafts and composed messages, pings, and closes with a code", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`ws://127.0.0.1:${port}/echo`);
    // Where a request has a body, a WebSocket has its drafts.
    await button(page, "Messages").click();
    await button(page, "Add message").click();
    await visible(page.getByLabel("Message 1 kind")).selectOption("json");
    await visible(page.getByLabel("Message 1", { exact: true })).fill('{"n": 1}');
    await button(page, "Send").first().click();
    await visible(page.getByRole("status").getByText(/^Connected · /)).waitFor();

    await visible(page.locator(".message-row").getByRole("button", { name: "Send" })).click();
    const composer = visible(page.getByLabel("Message", { exact: true }));
    await composer.fill("hello");
    await composer.press("Control+Enter");
    await button(page, "Ping").click();
    await page.waitForFunction(() => document.querySelectorAll(".socket-view .events li").length >= 6);
    const rows = await messages(page).allInnerTexts();
    assert.ok(
      rows.some((row) => /text · 5 bytes\s+hello$/.test(row)),
      rows.join("\n"),
    );
    assert.ok(
      rows.some((row) => /^\s*\d+ ms pong/.test(row)),
      rows.join("\n"),
    );
    await visible(page.getByLabel("Pretty JSON")).check();
    await visible(page.locator(".socket-view pre").getByText('"n": 1')).first().waitFor();

    await visible(page.getByLabel("Close code")).fill("4000");
    await visible(page.getByLabel("Close reason")).fill("bye");
    await button(page, "Close").click();
    await visible(page.locator(".status-code")).getByText("101 Switching Protocols").waitFor();
    await visible(page.getByText("Closed with 4000: bye")).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".socket-view .events li").length >= 8);
    // What came is held as events for the Events view and Download.
    await visible(page.getByRole("button", { name: "Events", exact: true })).click();
    await visible(page.locator(".events-view [role=status]").getByText("2 events")).waitFor();
  } finally {
    await close();
  }
});

test("a WebSocket the server refuses says so", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`ws://127.0.0.1:${port}/reject`);
    await button(page, "Send").click();
    await visible(page.getByText("The server answered 403 Forbidden instead of opening the WebSocket")).waitFor();
  } finally {
    await close();
  }
});

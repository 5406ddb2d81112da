// The command palette and the workspace shortcuts in Chromium against the
// real program: every command, every shortcut, and what a dialog or a
// running send holds back.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answerJson, openBrowser, session, startServer, urlField, visible } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await openBrowser();
  server = await startServer((request, response) => {
    if (!request.url.startsWith("/binary")) return answerJson(request, response, { ok: true });
    response.setHeader("Content-Type", "application/octet-stream");
    response.end(Buffer.from([0, 159, 146, 150, 0, 1, 2]));
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const palette = (page) => page.getByRole("dialog", { name: "Command palette" });
const search = (page) => palette(page).getByLabel("Search commands");
const rows = (page) => palette(page).getByRole("option");
const tabs = (page) => page.getByRole("tab");
const urlSelected = (page) =>
  urlField(page).evaluate((input) => input.selectionStart === 0 && input.selectionEnd === input.value.length);
const highlighted = (page) => palette(page).locator("[role=option][aria-selected=true] .palette-name").innerText();

async function run(page, name) {
  await page.keyboard.press("Control+K");
  await search(page).fill(name);
  assert.equal(await highlighted(page), name);
  await page.keyboard.press("Enter");
  await palette(page).waitFor({ state: "detached" });
}

async function withSaved(program) {
  for (const Name of ["Users/Me", "Users/Sessions"]) {
    const answer = await program.call("Save", [{ Name, Method: "GET", URL: `${server.origin}/${Name}` }]);
    assert.equal(answer.error, undefined);
  }
}

test("the palette lists every command in order with its shortcut, searches, wraps and closes", async () => {
  const { page, program, close } = await session(browser);
  try {
    await withSaved(program);
    await page.reload();
    await page.getByRole("treeitem", { name: /Me/ }).waitFor();
    await visible(page.getByTitle("Command palette (Ctrl+K)")).click();
    assert.equal(await search(page).evaluate((input) => input === document.activeElement), true);
    assert.equal(await search(page).getAttribute("placeholder"), "Search commands and saved requests");
    const names = await rows(page).locator(".palette-name").allInnerTexts();
    assert.deepEqual(names.slice(0, 6), [
      "Open space in new window",
      "New request",
      "New private request",
      "Focus URL",
      "Send request",
      "New collection",
    ]);
    assert.equal(await rows(page).nth(1).locator("kbd").innerText(), "Ctrl+N");
    assert.equal(await rows(page).nth(2).locator("kbd").innerText(), "Ctrl+Shift+N");
    assert.equal(await rows(page).nth(4).locator("kbd").innerText(), "Ctrl+↵");
    await palette(page).getByText("Vantrel 0.3.0").waitFor();

    await search(page).fill("show");
    assert.deepEqual(await rows(page).locator(".palette-name").allInnerTexts(), [
      "Show Body",
      "Show Params",
      "Show Headers",
      "Show Auth",
      "Show Options",
      "Show Preview",
    ]);
    await page.keyboard.press("ArrowUp");
    assert.equal(await highlighted(page), "Show Preview");
    await page.keyboard.press("ArrowDown");
    assert.equal(await highlighted(page), "Show Body");
    await page.keyboard.press("ArrowDown");
    await search(page).fill("get users");
    assert.deepEqual(await rows(page).locator(".palette-name").allInnerTexts(), ["GET Users/Me", "GET Users/Sessions"]);
    assert.equal(await highlighted(page), "GET Users/Me");
    await search(page).fill("nothing like this");
    await palette(page).getByText("No matching commands").waitFor();
    await page.keyboard.press("Escape");
    await palette(page).waitFor({ state: "detached" });

    await page.keyboard.press("Control+K");
    await palette(page).getByRole("button", { name: "Close" }).click();
    await palette(page).waitFor({ state: "detached" });
  } finally {
    await close();
  }
});

test("every palette command does what it says", async () => {
  const { page, program, close } = await session(browser);
  try {
    await withSaved(program);
    await page.reload();
    await urlField(page).fill(`${server.origin}/palette`);
    const dialogNamed = (name) => page.getByRole("dialog", { name });
    const cases = [
      ["Send request", () => visible(page.locator(".status-code")).waitFor()],
      ["Focus URL", async () => assert.equal(await urlSelected(page), true)],
      ["Save request", () => dialogNamed("Save request").getByRole("button", { name: "Cancel" }).click()],
      ["New collection", () => page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click()],
      ["Clear all tabs and drafts", () => page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click()],
      ["Import library", () => dialogNamed("Import library").getByRole("button", { name: "Cancel" }).click()],
      ["Back up library", () => page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click()],
      [
        "Edit variables",
        () =>
          page
            .getByRole("dialog")
            .getByRole("button", { name: /^(Cancel|Close|Done)$/ })
            .first()
            .click(),
      ],
      [
        "Refactor variable references",
        () =>
          page
            .getByRole("dialog")
            .getByRole("button", { name: /^(Cancel|Close)$/ })
            .first()
            .click(),
      ],
      ["Show Headers", () => visible(page.getByRole("button", { name: "Headers", pressed: true })).waitFor()],
      ["Show Options", () => visible(page.getByRole("button", { name: "Options", pressed: true })).waitFor()],
      // From the response-only layout a section comes back in the stacked one.
      ["Show Auth", () => visible(page.getByRole("button", { name: "Auth", pressed: true })).waitFor(), "focus"],
      ["New request", async () => assert.equal(await tabs(page).count(), 2)],
      ["GET Users/Me", async () => assert.equal(await urlField(page).inputValue(), `${server.origin}/Users/Me`)],
      [
        "New private request",
        () => visible(page.getByText("Private tab · no history, saving or draft recovery")).waitFor(),
      ],
      ["Close tab", async () => assert.equal(await tabs(page).count(), 3)],
    ];
    for (const [name, check, layout] of cases) {
      if (layout) await visible(page.getByLabel("Panel layout")).selectOption(layout);
      await run(page, name);
      await check();
      await page.getByRole("dialog").waitFor({ state: "detached" });
    }
  } finally {
    await close();
  }
});

test("a new collection from the palette with the library hidden leaves it hidden after", async () => {
  const { page, close } = await session(browser);
  try {
    const toggle = visible(page.getByRole("button", { name: "Toggle library" }));
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await run(page, "New collection");
    await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    assert.equal(await page.locator(".sidebar").count(), 0);
  } finally {
    await close();
  }
});

test("every shortcut, with its conditions; nothing fires under a dialog", async () => {
  const { page, program, close } = await session(browser);
  try {
    await withSaved(program);
    await page.reload();
    await urlField(page).fill(`${server.origin}/keys`);
    const dialogNamed = (name) => page.getByRole("dialog", { name });
    const cases = [
      ["Control+K", () => palette(page).waitFor(), () => page.keyboard.press("Escape")],
      ["Control+Enter", () => visible(page.locator(".status-code")).waitFor()],
      ["Control+L", async () => assert.equal(await urlSelected(page), true)],
      ["Control+S", () => dialogNamed("Save request").waitFor(), () => page.keyboard.press("Escape")],
      ["Control+Shift+D", () => dialogNamed("Duplicate request").waitFor(), () => page.keyboard.press("Escape")],
      [
        "Control+Shift+E",
        async () =>
          assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Environment"),
      ],
      [
        "Control+Shift+F",
        () =>
          visible(page.getByLabel("Response views").getByRole("button", { name: "Filter", pressed: true })).waitFor(),
      ],
      ["Control+N", async () => assert.equal(await tabs(page).count(), 2)],
      ["Control+T", async () => assert.equal(await tabs(page).count(), 3)],
      ["Control+Shift+N", async () => assert.equal(await tabs(page).count(), 4)],
      // A private tab's new tabs are private too, and it saves nothing.
      ["Control+N", () => visible(page.getByText("Private tab · no history, saving or draft recovery")).waitFor()],
      ["Control+S", async () => assert.equal(await page.getByRole("dialog").count(), 0)],
      ["Control+Shift+T", async () => assert.equal(await tabs(page).count(), 6)],
      ["Control+W", async () => assert.equal(await tabs(page).count(), 5)],
    ];
    for (const [keys, check, undo] of cases) {
      await page.keyboard.press(keys);
      await check();
      await undo?.();
      await page.getByRole("dialog").waitFor({ state: "detached" });
    }

    // Under a dialog the workspace keys do nothing, and the browser gets none of them.
    await page.keyboard.press("Control+K");
    await palette(page).waitFor();
    for (const keys of ["Control+N", "Control+W", "Control+S", "Control+K", "Control+Shift+D"]) {
      await page.keyboard.press(keys);
    }
    assert.equal(await tabs(page).count(), 5);
    assert.equal(await page.getByRole("dialog").count(), 1);
    await page.keyboard.press("Escape");
    await palette(page).waitFor({ state: "detached" });
  } finally {
    await close();
  }
});

test("a private tab's palette leaves out what it cannot do; a send holds back the keys that would leave it", async () => {
  const { page, close } = await session(browser);
  try {
    await page.keyboard.press("Control+Shift+N");
    await visible(page.getByText("Private tab · no history, saving or draft recovery")).waitFor();
    await page.keyboard.press("Control+K");
    const names = await rows(page).locator(".palette-name").allInnerTexts();
    for (const name of ["New collection", "Save request", "Refactor variable references"]) {
      assert.equal(names.includes(name), false, name);
    }
    assert.equal(names.includes("Edit variables"), true);
    await page.keyboard.press("Escape");

    await urlField(page).fill(`${server.origin}/slow`);
    await page.keyboard.press("Control+Enter");
    await visible(page.getByRole("button", { name: "Cancel" })).waitFor();
    for (const keys of ["Control+K", "Control+S", "Control+W", "Control+N", "Control+Enter"]) {
      await page.keyboard.press(keys);
    }
    assert.equal(await tabs(page).count(), 2);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.keyboard.press("Escape");
    await visible(page.getByText("Request cancelled")).waitFor();

    // A binary answer has no Filter view to show.
    await urlField(page).fill(`${server.origin}/binary`);
    await page.keyboard.press("Control+Enter");
    await visible(page.locator(".status-code")).waitFor();
    const pressed = () => visible(page.getByLabel("Response views").locator("[aria-pressed=true]")).innerText();
    const before = await pressed();
    await page.keyboard.press("Control+Shift+F");
    assert.equal(await pressed(), before);
  } finally {
    await close();
  }
});

// The window frame in Chromium against the real program in browser mode.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { after, before, test } from "node:test";
import { closeTab, openBrowser, session, startProgram, urlField } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const tabLabels = (page) => page.getByRole("tab").allInnerTexts();
const stored = (page, key) => page.evaluate((key) => localStorage.getItem(key), key);
// Recovery is written shortly after a burst of changes: wait until it matches.
async function storedWhen(page, key, check) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const value = await stored(page, key);
    if (check(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${key} never matched: ${await stored(page, key)}`);
}

test("tabs open, close and reorder", async () => {
  const { page, close } = await session(browser);
  try {
    assert.doesNotMatch(page.url(), /token/);
    const url = urlField(page);
    await url.fill("http://127.0.0.1/users/first");
    await page.getByRole("button", { name: "New tab" }).click();
    await url.fill("http://127.0.0.1/orders/");
    await page.getByRole("button", { name: "New tab" }).click();
    await url.fill("http://127.0.0.1/third");
    assert.deepEqual(await tabLabels(page), ["first", "Untitled", "third"]);

    // Dragged rightwards, a tab lands after its target.
    await page.getByRole("tab", { name: "first" }).dragTo(page.getByRole("tab", { name: "Untitled" }));
    assert.deepEqual(await tabLabels(page), ["Untitled", "first", "third"]);
    await page.getByRole("tab", { name: "third" }).dragTo(page.getByRole("tab", { name: "Untitled" }));
    assert.deepEqual(await tabLabels(page), ["third", "Untitled", "first"]);

    // Closing a middle tab activates the last one.
    await page.getByRole("tab", { name: "Untitled" }).click();
    await closeTab(page);
    assert.deepEqual(await tabLabels(page), ["third", "first"]);
    assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "first");

    // Closing the only tab leaves one blank tab.
    await closeTab(page);
    await closeTab(page);
    assert.deepEqual(await tabLabels(page), ["Untitled"]);
  } finally {
    await close();
  }
});

test("private and sensitive tabs stay out of recovery, and a reload restores the rest", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill("http://127.0.0.1/kept");
    await page.getByRole("button", { name: "New private tab" }).click();
    await urlField(page).fill("http://127.0.0.1/private-draft");
    assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Private");
    // A tab opened from a private tab is private too.
    await page.getByRole("button", { name: "New tab" }).click();
    assert.equal(await page.getByRole("tab", { selected: true }).getAttribute("title"), "Private request");
    await page.getByRole("tab", { name: "kept" }).click();
    await page.getByRole("button", { name: "New tab" }).click();
    await urlField(page).fill("http://user:pass@127.0.0.1/login");
    await page.getByText("Potential credentials · tab excluded from recovery").waitFor();

    const recovery = JSON.parse(await storedWhen(page, "vantrel.tabs.v1", (value) => JSON.parse(value)?.index === -1));
    assert.deepEqual(
      recovery.tabs.map((tab) => tab.initial.URL),
      ["http://127.0.0.1/kept"],
    );
    assert.equal(recovery.index, -1);
    assert.doesNotMatch(await stored(page, "vantrel.tabs.v1"), /private-draft/);

    await page.getByRole("tab", { name: "kept" }).click();
    await page.reload();
    await page.getByRole("tab").first().waitFor();
    assert.deepEqual(await tabLabels(page), ["kept"]);
    assert.equal(await urlField(page).inputValue(), "http://127.0.0.1/kept");

    // Switching recovery off stores "off" and a reload opens one blank tab.
    await page.getByLabel("Restore tabs & drafts").uncheck();
    assert.equal(await storedWhen(page, "vantrel.tabs.v1", (value) => value === "off"), "off");
    await page.reload();
    await page.getByRole("tab").first().waitFor();
    assert.deepEqual(await tabLabels(page), ["Untitled"]);
    assert.equal(await page.getByLabel("Restore tabs & drafts").isChecked(), false);
  } finally {
    await close();
  }
});

test("the space dialog creates and renames a space through the back end", async () => {
  const { page, program, close } = await session(browser);
  try {
    // Every shown space keeps its frame; only the active one is visible.
    const picker = page.getByLabel("Space", { exact: true }).filter({ visible: true });
    const url = urlField(page);
    assert.equal(await picker.locator("option", { hasText: "Rename space…" }).count(), 0);
    await picker.selectOption("+");
    const dialog = page.getByRole("dialog", { name: "New local space" });
    await dialog.getByLabel("Space name").fill("  Work  ");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });

    const spaces = (await program.call("Spaces")).value;
    const id = Object.keys(spaces).find((key) => spaces[key] === "Work");
    assert.ok(id, JSON.stringify(spaces));
    assert.equal(await picker.inputValue(), id);
    assert.equal(await stored(page, "vantrel.active"), id);

    await picker.selectOption("rename");
    const rename = page.getByRole("dialog", { name: "Rename space" });
    assert.equal(await rename.getByLabel("Space name").inputValue(), "Work");
    await rename.getByLabel("Space name").fill("Team");
    await rename.getByRole("button", { name: "Rename" }).click();
    await rename.waitFor({ state: "detached" });
    assert.equal((await program.call("Spaces")).value[id], "Team");
    assert.equal(await picker.locator("option:checked").innerText(), "Team");

    // Each space keeps its own tabs; switching back shows them as left.
    await url.fill("http://127.0.0.1/team-draft");
    await picker.selectOption("");
    assert.equal(await url.inputValue(), "");
    await picker.selectOption(id);
    assert.equal(await url.inputValue(), "http://127.0.0.1/team-draft");

    // A reload returns to the last active space.
    await page.reload();
    await page.getByRole("tab").first().waitFor();
    await page.waitForFunction((id) => document.querySelector("select[aria-label=Space]").value === id, id);
  } finally {
    await close();
  }
});

test("the appearance follows the system setting and writes both themes' screenshots", async () => {
  const { page, close } = await session(browser, { colorScheme: "light" });
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  try {
    assert.equal(await theme(), "light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await page.getByLabel("Appearance").selectOption("light");
    assert.equal(await theme(), "light");
    assert.equal(await stored(page, "vantrel.appearance"), "light");

    const folder = process.env.VANTREL_SCREENSHOTS;
    if (folder) {
      mkdirSync(folder, { recursive: true });
      await page.screenshot({ path: join(folder, "page-light.png") });
      await page.getByLabel("Appearance").selectOption("dark");
      await page.screenshot({ path: join(folder, "page-dark.png") });
    }
  } finally {
    await close();
  }
});

test("layout and divider preferences follow from one window to another", async () => {
  const { page, context, close } = await session(browser);
  try {
    const other = await context.newPage();
    await other.goto(page.url());
    await other.getByRole("tab").first().waitFor();
    await page.getByLabel("Panel layout").selectOption("side");
    await other.waitForFunction(() => document.querySelector(".panels-side") !== null);

    const divider = page.getByRole("separator", { name: "Request editor width" });
    await divider.focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await divider.getAttribute("aria-valuenow"), "53");
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
    assert.equal(await divider.getAttribute("aria-valuenow"), "65");
    await divider.dblclick();
    assert.equal(await stored(page, "vantrel.width."), "50");

    await page.getByLabel("Panel layout").selectOption("focus");
    assert.equal(await page.getByRole("separator").count(), 0);
  } finally {
    await close();
  }
});

test("a temporary window neither restores nor writes tabs, and leaves the active space alone", async () => {
  const { page, close } = await session(browser, { temporary: "" });
  try {
    await page.getByText("Temporary window · save requests before closing").waitFor();
    assert.equal(await page.getByLabel("Restore tabs & drafts").count(), 0);
    await urlField(page).fill("http://127.0.0.1/temporary");
    await page.getByRole("button", { name: "New tab" }).click();
    assert.equal(await stored(page, "vantrel.tabs.v1"), null);
    // A space switch here leaves the last active space as it was.
    await page.getByLabel("Space", { exact: true }).selectOption("+");
    await page.getByLabel("Space name").fill("Elsewhere");
    await page.getByRole("button", { name: "Create" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await stored(page, "vantrel.active"), null);
  } finally {
    await close();
  }
});

test("a window opened through the desktop carries a launch code that works once", async () => {
  // A stand-in opener keeps its arguments where any local user could read them.
  const bin = mkdtempSync(join(tmpdir(), "vantrel-opener-"));
  const opened = join(bin, "opened");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > "${opened}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const program = await startProgram({ PATH: `${bin}${delimiter}${process.env.PATH}` });
  const context = await browser.newContext();
  try {
    assert.deepEqual(await program.call("OpenWindow", [""]), { value: null });
    for (let attempt = 0; attempt < 100 && !existsSync(opened); attempt++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const address = readFileSync(opened, "utf8");
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?temporary=#code=[A-Z2-7]{26}$/);
    assert.ok(!address.includes(program.token));
    const code = address.replace(/^.*#code=/, "");

    const page = await context.newPage();
    await page.goto(address);
    await page.getByRole("tab").first().waitFor();
    assert.equal(new URL(page.url()).hash, "");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("vantrel.token")), program.token);
    // Used once, the code opens nothing more.
    const again = await fetch(`${program.origin}/bridge/launch`, {
      method: "POST",
      body: JSON.stringify({ code }),
    });
    assert.equal(again.status, 403);
  } finally {
    await context.close();
    await program.stop();
    rmSync(bin, { recursive: true, force: true });
  }
});

test("the back end binds every method the page calls, each in the form the page calls it", async () => {
  const methods = JSON.parse(readFileSync(new URL("../src/bridge/methods.json", import.meta.url), "utf8"));
  const program = await startProgram();
  try {
    // Arguments that are not a list reach a bound method's reader and no further.
    const bound = async (method) => {
      const answer = await program.call(method, 5);
      return answer.error !== `Unknown method ${method}`;
    };
    for (const method of Object.keys(methods.space)) {
      assert.ok(await bound(method), method);
      assert.ok(await bound(`Space${method}`), `Space${method}`);
    }
    for (const method of [...Object.keys(methods.explicitSpace), ...Object.keys(methods.plain)]) {
      assert.ok(await bound(method), method);
      assert.equal(await bound(`Space${method}`), false, `Space${method}`);
    }
  } finally {
    await program.stop();
  }
});

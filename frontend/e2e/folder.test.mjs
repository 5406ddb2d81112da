// A space kept in a folder, from the window in Chromium: made through the
// folder chooser, saved to its files, following a file added from outside,
// and marked in the space picker.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { button, openBrowser, session, urlField, violations, visible } from "./harness.mjs";

let browser;
let folder;

before(async () => {
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "vantrel-folder-"));
});

after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

test("a space kept in a folder writes its files and follows changes made outside", async () => {
  const repository = join(folder, "repo");
  writeFileSync(join(folder, "answers"), `${repository}\n`);
  const { page, close } = await session(browser, { environment: { VANTREL_DIALOG_ANSWERS: join(folder, "answers") } });
  try {
    await visible(page.getByLabel("Space", { exact: true })).selectOption("+");
    const dialog = page.getByRole("dialog", { name: "New local space" });
    await dialog.getByLabel("Space name").fill("Team");
    assert.deepEqual(await violations(page, "space dialog"), []);
    await dialog.getByRole("button", { name: "Keep in a folder…" }).click();
    await page.locator("option", { hasText: "Team · folder" }).first().waitFor({ state: "attached" });
    assert.ok(existsSync(join(repository, "vantrel.yaml")));

    await urlField(page).fill("https://api.example/users");
    await button(page, "Save").click();
    const save = page.getByRole("dialog", { name: "Save request" });
    await save.getByLabel("Request path").fill("api/users");
    await save.getByRole("button", { name: "Save" }).click();
    await visible(page.locator(".top-title", { hasText: "api/users" })).waitFor();
    assert.match(readFileSync(join(repository, "api", "users.yaml"), "utf8"), /URL: "https:\/\/api\.example\/users"/);

    // A teammate's request arrives by a pull: the library shows it without a click.
    writeFileSync(join(repository, "api", "orders.yaml"), 'Method: "GET"\nURL: "https://api.example/orders"\n');
    await visible(page.getByRole("treeitem", { name: /orders/ })).waitFor({ timeout: 5000 });

    // The open request's file changes on disk: saving the tab asks first.
    const users = join(repository, "api", "users.yaml");
    writeFileSync(users, readFileSync(users, "utf8").replace("/users", "/people"));
    await page.waitForTimeout(1500);
    await urlField(page).fill("https://api.example/users?mine=1");
    await button(page, "Save").click();
    const changed = page.getByRole("dialog", { name: "Save request" });
    await changed.getByText("The saved request has changed since this tab opened it.").waitFor();
    await changed.getByRole("button", { name: "Compare" }).click();
    await changed.locator(".cm-mergeView").waitFor();
    await changed.getByRole("button", { name: "Reload" }).click();
    assert.equal(await urlField(page).inputValue(), "https://api.example/people");
  } finally {
    await close();
  }
});

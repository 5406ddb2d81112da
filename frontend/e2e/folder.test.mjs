// A space kept in a folder, from the window in Chromium: made through the
// folder chooser, saved to its files, following a file added from outside,
// and marked in the space picker; two windows and a command on one folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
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

async function saveAs(page, url, path) {
  await urlField(page).fill(url);
  await button(page, "Save").click();
  const save = page.getByRole("dialog", { name: "Save request" });
  await save.getByLabel("Request path").fill(path);
  await save.getByRole("button", { name: "Save" }).click();
  await visible(page.locator(".top-title", { hasText: path })).waitFor();
}

// Every file of the folder but git's and those being written (as the
// folder's .gitignore has it), with its text.
function snapshot(root) {
  const files = {};
  for (const entry of readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = relative(root, join(entry.parentPath ?? entry.path, entry.name));
    if (path.startsWith(".git/") || path.includes(".tmp-")) continue;
    try {
      files[path] = readFileSync(join(root, path), "utf8");
    } catch {
      // Removed since the folder was listed.
    }
  }
  return files;
}

const changedFiles = (before, after) =>
  [...new Set([...Object.keys(before), ...Object.keys(after)])].filter((path) => before[path] !== after[path]).sort();

async function waitUntil(check, timeout = 5000) {
  const until = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > until) throw new Error(`not so within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The names of the visible requests, in the tree's order.
const leafNames = (page) =>
  visible(page.locator(".tree-leaf .tree-open")).evaluateAll((buttons) =>
    buttons.map((b) => b.textContent.replace(/^\S+\s+/, "").trim()),
  );

// The command line on its own data folder, as on another machine.
function vantrel(home, ...operands) {
  return execFileSync(process.env.VANTREL_PROGRAM, operands, {
    env: { ...process.env, XDG_CONFIG_HOME: home, VANTREL_KEYCHAIN: "memory", ASAN_OPTIONS: "detect_leaks=0" },
    encoding: "utf8",
  });
}

test("two windows and a command on one folder each see the others' changes", async () => {
  const repository = join(folder, "shared");
  const elsewhere = join(folder, "elsewhere");
  vantrel(elsewhere, "space", "new", "Shared", "--folder", repository);
  writeFileSync(join(folder, "shared-answers"), `${repository}\n`);
  const {
    page: first,
    context,
    program,
    close,
  } = await session(browser, {
    environment: { VANTREL_DIALOG_ANSWERS: join(folder, "shared-answers") },
  });
  try {
    await visible(first.getByLabel("Space", { exact: true })).selectOption("+");
    await first.getByRole("dialog", { name: "New local space" }).getByRole("button", { name: "Open folder…" }).click();
    await first.locator("option", { hasText: "shared · folder" }).first().waitFor({ state: "attached" });
    const second = await context.newPage();
    await second.goto(program.address);
    const space = await visible(first.getByLabel("Space", { exact: true })).inputValue();
    // The new window opens on the space chosen last.
    await second.waitForFunction(
      (id) =>
        [...document.querySelectorAll("select.space-picker")].some((s) => s.offsetParent !== null && s.value === id),
      space,
    );

    await saveAs(first, "https://api.example/users", "api/users");
    await visible(second.getByRole("treeitem", { name: /users/ })).waitFor({ timeout: 5000 });

    // A reorder in one window is one file's change, and the other follows it.
    await button(first, "New tab").click();
    await saveAs(first, "https://api.example/ping", "api/ping");
    await visible(second.getByRole("treeitem", { name: /ping/ })).waitFor({ timeout: 5000 });
    const before = snapshot(repository);
    const ping = visible(second.getByRole("treeitem", { name: /ping/ }));
    await ping.hover();
    await ping.getByRole("button", { name: "Move down" }).click();
    await waitUntil(() => changedFiles(before, snapshot(repository)).length > 0);
    assert.deepEqual(changedFiles(before, snapshot(repository)), ["api/_folder.yaml"]);
    await waitUntil(async () => (await leafNames(first)).join() === "users,ping");

    // A collection without requests yet is the folders' to share too.
    await button(second, "+ Collection").click();
    const made = second.getByRole("dialog", { name: "New collection" });
    await made.getByLabel("Collection path").fill("Drafts");
    await made.getByRole("button", { name: "Create collection" }).click();
    await visible(first.getByRole("treeitem", { name: /Drafts/ })).waitFor({ timeout: 5000 });
    assert.match(readFileSync(join(repository, "_folder.yaml"), "utf8"), /"Drafts": ""/);

    // A command on another data folder writes the same files.
    writeFileSync(join(folder, "orders.curl"), "curl https://api.example/orders\n");
    vantrel(
      elsewhere,
      "import",
      join(folder, "orders.curl"),
      "--from",
      "curl",
      "--prefix",
      "api",
      "--space",
      repository,
    );
    for (const page of [first, second]) {
      await visible(page.getByRole("treeitem", { name: /orders/ })).waitFor({ timeout: 5000 });
    }
    // And one on the program's own data folder, while it runs, sees both.
    const listed = vantrel(program.home, "list", "--space", repository);
    assert.match(listed, /api\/users/);
    assert.match(listed, /orders/);
  } finally {
    await close();
  }
});

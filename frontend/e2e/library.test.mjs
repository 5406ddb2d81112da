// The library sidebar in Chromium against the real program in browser mode.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { button, openBrowser, session, urlField, visible } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const tree = (page) => page.getByRole("tree", { name: "Library" });
const rowNames = async (page) =>
  (await tree(page).getByRole("treeitem").allInnerTexts()).map((text) => text.replace(/\s+/g, " ").trim());
const folder = (page, name) => tree(page).getByRole("treeitem").filter({ hasText: name }).first();
const saved = async (program) => (await program.call("Library")).value;

async function saveAll(program, names) {
  for (const name of names) {
    const answer = await program.call("Save", [{ Name: name, Method: "GET", URL: `http://127.0.0.1/${name}` }]);
    assert.equal(answer.error, undefined);
  }
}

// Drags through the page's own events, as a browser delivers them.
async function drag(page, source, target) {
  const data = await page.evaluateHandle(() => new DataTransfer());
  await source.dispatchEvent("dragstart", { dataTransfer: data });
  await target.dispatchEvent("dragover", { dataTransfer: data });
  await target.dispatchEvent("drop", { dataTransfer: data });
  await source.dispatchEvent("dragend", { dataTransfer: data });
}

test("a new collection lasts without requests, and a request saved into it shows there", async () => {
  const { page, close } = await session(browser);
  try {
    await page.getByText("Save a request with Ctrl+S to keep it here.").waitFor();
    await page.getByRole("button", { name: "+ Collection" }).click();
    const dialog = page.getByRole("dialog", { name: "New collection" });
    await dialog.getByLabel("Collection path").fill(" Shop / Orders ");
    await dialog.getByRole("button", { name: "🛒" }).click();
    await dialog.getByRole("button", { name: "Create collection" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.reload();
    await tree(page).getByText("Orders").waitFor();
    assert.deepEqual(await rowNames(page), ["Shop", "🛒 Orders"]);

    await urlField(page).fill("http://127.0.0.1/orders");
    await page.keyboard.press("Control+s");
    const save = page.getByRole("dialog", { name: "Save request" });
    await save.getByLabel("Request path").fill("Shop/Orders/List");
    await save.getByRole("button", { name: "Save" }).click();
    await tree(page).getByText("List").waitFor();
    assert.deepEqual(await rowNames(page), ["Shop", "🛒 Orders", "GET List"]);
    // The saved request is the draft of this tab: its row is the current one.
    assert.equal(await tree(page).getByRole("treeitem", { selected: true }).innerText(), "GET List");

    // The folder holds a request: it cannot be removed, and the dialog does not offer it.
    await folder(page, "Orders").hover();
    await folder(page, "Orders").getByRole("button", { name: "Edit collection" }).click();
    const edit = page.getByRole("dialog", { name: "Edit collection" });
    assert.equal(await edit.getByRole("button", { name: "Remove empty folder" }).count(), 0);
    await edit.getByLabel("Collection path").fill("Shop/Orders/Inner");
    await edit.getByRole("button", { name: "Save changes" }).click();
    await edit.getByText("Error: Choose a different parent folder").waitFor();
    await edit.getByRole("button", { name: "Cancel" }).click();
  } finally {
    await close();
  }
});

test("renaming and dragging folders and requests keeps their IDs", async () => {
  const { page, program, close } = await session(browser);
  try {
    await saveAll(program, ["Shop/Orders/List", "Shop/Cart", "Home"]);
    await page.reload();
    await tree(page).getByText("Cart").waitFor();
    const ids = Object.fromEntries((await saved(program)).map((request) => [request.Name, request.ID]));

    // Onto its own folder: nothing happens.
    const cart = tree(page).getByRole("treeitem").filter({ hasText: "Cart" });
    await drag(page, cart.locator(".tree-leaf"), folder(page, "Shop").locator(".tree-folder"));
    await page.waitForTimeout(200);
    assert.deepEqual((await saved(program)).map((request) => request.Name).sort(), [
      "Home",
      "Shop/Cart",
      "Shop/Orders/List",
    ]);

    // To the root: the zone shows while dragging.
    const data = await page.evaluateHandle(() => new DataTransfer());
    await cart.locator(".tree-leaf").dispatchEvent("dragstart", { dataTransfer: data });
    const root = page.getByText("Move to library root");
    await root.dispatchEvent("dragover", { dataTransfer: data });
    await root.dispatchEvent("drop", { dataTransfer: data });
    await tree(page).getByRole("treeitem", { name: "GET Cart", level: 1 }).waitFor();

    await folder(page, "Shop").hover();
    await folder(page, "Shop").getByRole("button", { name: "Edit collection" }).click();
    const edit = page.getByRole("dialog", { name: "Edit collection" });
    await edit.getByLabel("Collection path").fill("Store");
    await edit.getByRole("button", { name: "Save changes" }).click();
    await tree(page).getByText("Store").waitFor();
    const after = Object.fromEntries((await saved(program)).map((request) => [request.Name, request.ID]));
    assert.deepEqual(after, { "Store/Orders/List": ids["Shop/Orders/List"], Cart: ids["Shop/Cart"], Home: ids.Home });
  } finally {
    await close();
  }
});

test("the filter hides empty folders and arranging; delete and undo delete", async () => {
  const { page, program, close } = await session(browser);
  try {
    await saveAll(program, ["Api/users", "Api/orders", "Notes"]);
    await page.evaluate(() =>
      localStorage.setItem("vantrel.collections.", JSON.stringify([{ path: "Empty", icon: "" }])),
    );
    await page.reload();
    await tree(page).getByText("Empty").waitFor();
    await folder(page, "Api").hover();
    assert.equal(await folder(page, "Api").getByRole("button", { name: "Move down" }).count(), 1);
    await folder(page, "Api").getByRole("button", { name: "Move down" }).click();
    assert.deepEqual((await rowNames(page)).slice(0, 2), ["Empty", "Api"]);

    const filter = page.getByLabel("Filter requests");
    await filter.fill("ORDERS");
    await tree(page).getByText("Empty").waitFor({ state: "detached" });
    assert.deepEqual(await rowNames(page), ["Api", "GET orders"]);
    await folder(page, "Api").hover();
    assert.equal(
      await tree(page)
        .getByRole("button", { name: /Move (up|down)/ })
        .count(),
      0,
    );
    await filter.fill("nothing like it");
    await page.getByText("No matches").waitFor();
    await filter.fill("");
    await tree(page).getByText("Empty").waitFor();

    const notes = tree(page).getByRole("treeitem").filter({ hasText: "Notes" });
    await notes.hover();
    await notes.getByRole("button", { name: "Delete request" }).click();
    await page.getByRole("dialog", { name: "Delete Notes?" }).getByRole("button", { name: "Delete" }).click();
    await notes.waitFor({ state: "detached" });
    assert.equal(await button(page, "Undo delete").getAttribute("title"), "Restore Notes");
    await saveAll(program, ["Notes"]);
    await button(page, "Undo delete").click();
    await visible(page.getByText("Could not restore. Check for a duplicate name.")).waitFor();
    await program.call("Delete", ["Notes"]);
    await button(page, "Undo delete").click();
    await tree(page).getByText("Notes").waitFor();
    assert.equal(await page.getByRole("button", { name: "Undo delete" }).count(), 0);
  } finally {
    await close();
  }
});

test("history lists this session's requests and remembers paths within its retention", async () => {
  const { page, close } = await session(browser);
  try {
    await page.getByRole("button", { name: "History" }).click();
    await page.getByText("Requests from this session appear here.").waitFor();
    const origin = new URL(page.url()).origin;
    await urlField(page).fill(`${origin}/bridge/nothing?page=1`);
    await page.keyboard.press("Control+Enter");
    await tree(page).getByRole("treeitem").first().waitFor();
    assert.match((await rowNames(page))[0], /^GET .*\/bridge\/nothing\?page=1$/);

    await page.getByLabel("Remember paths").check();
    await page.getByLabel("History retention").selectOption("7");
    assert.deepEqual(await page.getByLabel("History retention").locator("option").allInnerTexts(), [
      "1 day",
      "7 days",
      "30 days",
    ]);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("vantrel.history.")));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].URL, `${origin}/bridge/nothing`);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantrel.retention.")), "7");
    await page.getByRole("button", { name: "Clear" }).click();
    await page.getByText("Requests from this session appear here.").waitFor();
  } finally {
    await close();
  }
});

test("the tree works by keyboard: arrows move, Left and Right fold, Enter opens", async () => {
  const { page, program, close } = await session(browser);
  try {
    await saveAll(program, ["Team/Users/List", "Team/Ping"]);
    await page.reload();
    await tree(page).getByText("Ping").waitFor();
    await tree(page).getByRole("treeitem").first().focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await tree(page).getByRole("treeitem", { name: "Users" }).getAttribute("aria-expanded"), "false");
    assert.deepEqual(await rowNames(page), ["Team", "Users", "GET Ping"]);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByRole("tab", { name: "List" }).waitFor();
    assert.equal(await urlField(page).inputValue(), "http://127.0.0.1/Team/Users/List");
    assert.equal(await tree(page).getByRole("treeitem", { name: "GET List" }).getAttribute("aria-level"), "3");
  } finally {
    await close();
  }
});

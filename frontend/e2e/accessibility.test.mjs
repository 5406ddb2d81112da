// Accessibility in Chromium against the real program: axe-core over the
// main screens and every dialog, in both themes; a serious or critical
// violation fails.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answerJson, button, openBrowser, session, startServer, urlField, violations, visible } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await openBrowser();
  server = await startServer((request, response) =>
    answerJson(request, response, { ok: true, items: [{ id: 1, name: "a" }], path: request.url }),
  );
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function fromPalette(page, name) {
  await page.keyboard.press("Control+K");
  await page.getByRole("dialog", { name: "Command palette" }).getByLabel("Search commands").fill(name);
  await page.keyboard.press("Enter");
}

async function closeDialog(page) {
  await page.keyboard.press("Escape");
  await page.locator("dialog[open]").waitFor({ state: "detached" });
}

for (const theme of ["light", "dark"]) {
  test(`the main screens and every dialog pass axe in the ${theme} theme`, async () => {
    const { page, close } = await session(browser, { colorScheme: theme });
    const found = [];
    try {
      found.push(...(await violations(page, "empty tab")));
      await urlField(page).fill(`${server.origin}/items`);
      await page.keyboard.press("Control+Enter");
      await visible(page.locator(".status-code")).waitFor();
      found.push(...(await violations(page, "response")));
      await button(page, "Tree").click();
      found.push(...(await violations(page, "tree view")));

      const dialogs = [
        ["Save request", () => page.keyboard.press("Control+S")],
        ["Command palette", () => page.keyboard.press("Control+K")],
        ["New collection", () => fromPalette(page, "New collection")],
        ["Import library", () => fromPalette(page, "Import library")],
        ["Back up library", () => fromPalette(page, "Back up library")],
        ["Environment variables", () => fromPalette(page, "Edit variables")],
        ["Variable references", () => fromPalette(page, "Refactor variable references")],
        ["Import cURL", () => button(page, "Import cURL").click()],
        ["Export code", () => button(page, "Export code").click()],
        ["Discard unsaved changes?", () => page.keyboard.press("Control+W")],
      ];
      for (const [name, open] of dialogs) {
        await open();
        await page.locator("dialog[open]").waitFor();
        await page.waitForTimeout(100);
        found.push(...(await violations(page, name)));
        await closeDialog(page);
      }
      assert.deepEqual(found, []);
    } finally {
      await close();
    }
  });
}

// The page's layout and focus as a demanding user meets them, in Chromium
// against the real program: focusable response text, the stacked editor's
// height, many tabs, narrow windows, modal dialogs, disabled controls, and a
// program restarted under the page.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { answerJson, button, openBrowser, session, startProgram, startServer, urlField, visible } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await openBrowser();
  server = await startServer((request, response) =>
    answerJson(request, response, { ok: true, items: [1, 2, 3], path: request.url }),
  );
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function send(page, path) {
  await urlField(page).fill(`${server.origin}${path}`);
  await page.keyboard.press("Control+Enter");
  await visible(page.locator(".status-code")).waitFor();
}

const box = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());

test("read-only texts take the focus and their keys: find in the response, filter in the preview", async () => {
  const { page, close } = await session(browser);
  try {
    await visible(page.getByLabel("Request body")).fill('{"a": 1}');
    await send(page, "/focus");
    await visible(page.locator(".response .cm-content")).click();
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), true);
    await page.keyboard.press("Control+F");
    await visible(page.locator(".response .cm-search")).waitFor();
    await page.keyboard.press("Escape");

    await button(page, "Preview").click();
    await visible(page.locator(".preview .cm-content")).first().click();
    await page.keyboard.press("Control+Shift+F");
    await button(page, "Show request").waitFor();

    // Path copied shows without moving the tree.
    await visible(page.getByLabel("Response views").getByRole("button", { name: "Tree", exact: true })).click();
    const tree = visible(page.locator(".tree-root"));
    const top = (await box(tree)).top;
    await visible(page.locator(".tree-view").getByRole("button", { name: "Path", exact: true }))
      .first()
      .click();
    await visible(page.getByRole("status"))
      .filter({ hasText: /copied|clipboard/ })
      .waitFor();
    assert.equal((await box(tree)).top, top);
  } finally {
    await close();
  }
});

test("the stacked editor's own height is the share of the window, at two window sizes", async () => {
  for (const [height, expected] of [
    [790, 197.5],
    [560, 140],
  ]) {
    const { page, close } = await session(browser, { viewport: { width: 1150, height } });
    try {
      const area = visible(page.locator(".section-area"));
      assert.equal((await box(area)).height, expected);
      // The body editor says how to leave it, once it has the focus.
      await visible(page.getByLabel("Request body")).click();
      await visible(page.getByText("Press Escape, then Tab, to leave the editor")).waitFor();
    } finally {
      await close();
    }
  }
});

test("fifteen tabs scroll with the active one in view, readable, dotted and titled", async () => {
  const { page, close } = await session(browser);
  try {
    for (let n = 0; n < 15; n++) {
      if (n > 0) await page.keyboard.press("Control+N");
      await urlField(page).fill(`${server.origin}/a-rather-long-endpoint-name-number-${n}`);
    }
    const tabs = page.getByRole("tab");
    assert.equal(await tabs.count(), 15);
    const strip = await box(page.locator(".tabs"));
    for (const tab of await tabs.all()) {
      const shape = await box(tab);
      assert.ok(shape.width >= 64, `a tab of ${shape.width} px`);
      assert.match(await tab.getAttribute("title"), /a-rather-long-endpoint-name-number-\d+$/);
    }
    const active = page.getByRole("tab", { selected: true });
    const shape = await box(active);
    assert.ok(shape.left >= strip.left - 0.5 && shape.right <= strip.right + 0.5, "the active tab is in view");
    const dot = await box(active.getByLabel("Unsaved"));
    assert.ok(dot.right <= shape.right, "the unsaved dot is inside the tab");
    assert.equal(
      await active.locator(".tab-label").evaluate((label) => getComputedStyle(label).textOverflow),
      "ellipsis",
    );
  } finally {
    await close();
  }
});

test("side by side at the default size and everything at the minimum size fit without scrolling sideways", async () => {
  for (const [width, height, layout] of [
    [1150, 790, "side"],
    [800, 560, "side"],
    [800, 560, "stacked"],
  ]) {
    const { page, close } = await session(browser, { viewport: { width, height } });
    try {
      await visible(page.getByLabel("Panel layout")).selectOption(layout);
      await send(page, "/fit");
      const overflowing = await page.evaluate(() =>
        [...document.querySelectorAll(".main-column:not([hidden]) *")]
          .filter((element) => !element.closest(".cm-editor, .tabs") && element.tagName !== "INPUT")
          .filter((element) => element.scrollWidth > element.clientWidth + 1)
          .filter((element) => ["auto", "scroll"].includes(getComputedStyle(element).overflowX))
          .map((element) => element.className),
      );
      assert.deepEqual(overflowing, [], `${width}×${height} ${layout}`);
      // Each part of the status bar keeps to one line.
      for (const part of await visible(page.locator(".status-bar > *")).all()) {
        const { height: tall } = await box(part);
        assert.ok(tall < 32, `${await part.innerText()} is ${tall} px high`);
      }
    } finally {
      await close();
    }
  }
});

test("dialogs are modal for the whole window; disabled controls look disabled; the dot follows the name", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${server.origin}/slow`);
    const title = await box(visible(page.locator(".top-title")));
    const dot = await box(visible(page.locator(".top-bar .unsaved")));
    assert.ok(dot.left - title.right < 16, "the unsaved dot sits by the name");

    await page.keyboard.press("Control+Enter");
    for (const name of ["Save", "Close tab"]) {
      const control = visible(page.getByRole("button", { name, exact: true }));
      assert.equal(await control.isDisabled(), true, name);
      assert.ok(Number(await control.evaluate((element) => getComputedStyle(element).opacity)) < 1, name);
    }
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+S");
    await page.getByRole("dialog", { name: "Save request" }).waitFor();
    const covered = await page.evaluate(() => {
      const select = document.querySelector(".appearance select").getBoundingClientRect();
      const top = document.elementFromPoint(select.x + select.width / 2, select.y + select.height / 2);
      return top.closest("dialog[open]") !== null;
    });
    assert.equal(covered, true);
  } finally {
    await close();
  }
});

test("a dialog holds the keyboard until it closes, fits the window, and a save shows the Saved list", async () => {
  const { page, close } = await session(browser, { viewport: { width: 800, height: 560 } });
  const insideDialog = () => page.evaluate(() => document.activeElement?.closest("dialog[open]") !== null);
  try {
    await visible(page.getByLabel("Filter requests")).fill("nothing like it");
    await urlField(page).fill(`${server.origin}/kept`);
    await page.keyboard.press("Control+S");
    const dialog = page.getByRole("dialog", { name: "Save request" });
    await dialog.waitFor();
    // Typing goes to the dialog's field, and Tab never leaves the dialog.
    await page.keyboard.type("Kept/Request");
    assert.equal(await urlField(page).inputValue(), `${server.origin}/kept`);
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await insideDialog(), true, `Tab ${i + 1}`);
    }
    // A click on its text leaves Escape working; the focus goes back where it was.
    await dialog.locator("p").first().click();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Request URL");

    await page.keyboard.press("Control+S");
    await dialog.waitFor();
    const fits = await dialog.evaluate((element) => {
      const rect = element.getBoundingClientRect();
      return rect.top >= 0 && rect.bottom <= window.innerHeight && rect.height <= window.innerHeight * 0.85 + 1;
    });
    assert.equal(fits, true);
    await dialog.getByRole("textbox").fill("Kept/Request");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await visible(page.getByLabel("Filter requests")).inputValue(), "");
    await visible(page.getByRole("button", { name: "Saved", pressed: true })).waitFor();
  } finally {
    await close();
  }
});

test("an error shows in view beside its control and goes once fixed; a vanished environment is not offered", async () => {
  const { page, program, close } = await session(browser, { viewport: { width: 800, height: 560 } });
  try {
    await urlField(page).fill("not a url");
    await button(page, "Options").click();
    await visible(page.getByLabel("Use session cookies in this tab")).check();
    const stale = visible(page.getByText("Enter an HTTP or HTTPS URL first"));
    await stale.waitFor();
    await urlField(page).fill(`${server.origin}/fixed`);
    await stale.waitFor({ state: "detached" });

    // Pressed where it stands, as a pointer does, without scrolling to it first.
    await visible(page.locator(".section-area")).evaluate((area) => {
      area.scrollTop = 0;
      [...area.querySelectorAll("button")].find((b) => b.textContent === "Choose development CA…").click();
    });
    const problem = visible(page.getByText("Choose an HTTPS URL first"));
    await problem.waitFor();
    const area = await box(visible(page.locator(".section-area")));
    const shown = await box(problem);
    assert.ok(shown.top >= area.top && shown.bottom <= area.bottom, "the error is scrolled into its pane");

    await program.call("SaveEnvironment", [{ Name: "Gone", Values: {} }]);
    await page.reload();
    await visible(page.getByLabel("Environment")).selectOption("Gone");
    await program.call("DeleteEnvironment", ["Gone"]);
    await page.reload();
    const select = visible(page.getByLabel("Environment"));
    await select.waitFor();
    assert.deepEqual(await select.locator("option").allTextContents(), ["No environment"]);
  } finally {
    await close();
  }
});

test("dragging the stacked divider measures from the top of the request panel", async () => {
  const { page, close } = await session(browser);
  try {
    const divider = visible(page.getByRole("separator", { name: "Request editor height" }));
    const panel = await box(visible(page.locator(".request-panel")));
    const handle = await box(divider);
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    const y = panel.top + 300;
    await page.mouse.move(handle.x + handle.width / 2, y, { steps: 4 });
    await page.mouse.up();
    const height = await page.evaluate(() => window.innerHeight);
    assert.equal(Number(await divider.getAttribute("aria-valuenow")), Math.round(((y - panel.top) * 100) / height));
    // The drag selected nothing.
    assert.equal(await page.evaluate(() => String(window.getSelection())), "");
  } finally {
    await close();
  }
});

test("a restarted program: the old page says so, and the new address in the same tab works", async () => {
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const environment = { VANTREL_LISTEN: `127.0.0.1:${port}` };
  let program = await startProgram(environment);
  const context = await browser.newContext({ viewport: { width: 1150, height: 790 } });
  try {
    const page = await context.newPage();
    await page.goto(program.address);
    await page.getByRole("tab").first().waitFor();
    await program.stop();
    program = await startProgram(environment);
    await send(page, "/after-restart").catch(() => undefined);
    await visible(page.getByText("Error: Vantrel was restarted. Open the address it printed.")).waitFor();

    await page.goto(program.address);
    await page.getByRole("tab").first().waitFor();
    await send(page, "/after-restart");
    assert.equal(await page.evaluate(() => location.hash), "");
    const icon = await page.evaluate(async () => {
      const link = document.querySelector("link[rel=icon]");
      const answer = await fetch(link.href);
      return [answer.status, answer.headers.get("Content-Type")];
    });
    assert.deepEqual(icon, [200, "image/svg+xml"]);
  } finally {
    await context.close();
    await program.stop();
  }
});

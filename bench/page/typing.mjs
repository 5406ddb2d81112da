// Typing into a 2 MiB JSON body, beside a small one, in headless Chromium
// against the real program: time from each key press to the next painted
// frame, and the longest main-thread task meanwhile.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/typing.mjs
import { openBrowser, session, visible } from "../../frontend/e2e/harness.mjs";

const PRESSES = 40;

function jsonOf(bytes) {
  const items = [];
  for (let i = 0, size = 2; size < bytes; i++) {
    items.push(JSON.stringify({ id: i, name: `item ${i}`, tags: ["a", "b"] }));
    size += items[i].length + 2;
  }
  return `[${items.join(",\n")}]`;
}

const frame = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(resolve, 0)),
      ),
  );

async function measure(browser, body) {
  const { page, close } = await session(browser);
  try {
    const editor = visible(page.getByLabel("Request body"));
    await editor.click();
    // Pasted as a user would: the editor reads the clipboard event's text.
    const pasted = Date.now();
    await editor.evaluate((content, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      content.dispatchEvent(
        new ClipboardEvent("paste", {
          clipboardData: data,
          bubbles: true,
          cancelable: true,
        }),
      );
    }, body);
    await frame(page);
    const pasteMillis = Date.now() - pasted;
    await page.waitForTimeout(1000);
    await page.keyboard.press("Control+Home");
    await page.evaluate(() => {
      window.longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          window.longest = Math.max(window.longest, entry.duration);
      }).observe({ type: "longtask" });
    });
    const latencies = [];
    for (let i = 0; i < PRESSES; i++) {
      const started = Date.now();
      await page.keyboard.press("x");
      await frame(page);
      latencies.push(Date.now() - started);
    }
    await page.waitForTimeout(1000);
    if (process.env.VERBOSE) console.log(latencies.join(" "));
    latencies.sort((a, b) => a - b);
    return {
      pasteMillis,
      median: latencies[PRESSES / 2],
      max: latencies[PRESSES - 1],
      longest: Math.round(await page.evaluate(() => window.longest)),
    };
  } finally {
    await close();
  }
}

const browser = await openBrowser();
try {
  console.log(
    "| body | paste to paint | key press to paint, median | max | longest task (typing and the recovery write) |",
  );
  console.log("|---|---|---|---|---|");
  for (const [label, bytes] of [
    ["200 B", 200],
    ["2 MiB", 2 * 1024 * 1024],
  ]) {
    const r = await measure(browser, jsonOf(bytes));
    console.log(
      `| ${label} | ${r.pasteMillis} ms | ${r.median} ms | ${r.max} ms | ${r.longest} ms |`,
    );
  }
} finally {
  await browser.close();
}

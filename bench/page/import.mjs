// The import preview of a Postman collection of 10,000 requests (about
// 20 MB) in headless Chromium against the real program: from
// `PreviewImport` answering to the counts and first items painted, and the
// longest main-thread task while the list is scrolled to its end.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/import.mjs
import { markAnswer, median, postmanCollection } from "./measure.mjs";
import { openBrowser, session } from "../../frontend/e2e/harness.mjs";

const RUNS = 3;

const text = postmanCollection();
const figures = { paint: [], scroll: [] };
const browser = await openBrowser();
try {
  for (let run = 0; run < RUNS; run++) {
    const { page, close } = await session(browser);
    try {
      // `PreviewImport` has answered when its plan arrives.
      await page.evaluate(markAnswer, '"Requests":[');
      await page.evaluate(() => {
        window.longest = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries())
            window.longest = Math.max(window.longest, entry.duration);
        }).observe({ type: "longtask" });
      });
      await page
        .getByRole("button", { name: "Import library", exact: true })
        .click();
      const dialog = page.getByRole("dialog", { name: "Import library" });
      await dialog.getByLabel("Import source").selectOption("Postman");
      await dialog.getByPlaceholder("Paste JSON").fill(text);
      const painted = page.evaluate(
        () =>
          new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (document.querySelectorAll(".plan-item").length === 0) return;
              observer.disconnect();
              requestAnimationFrame(() =>
                setTimeout(
                  () => resolve(performance.now() - window.benchStart),
                  0,
                ),
              );
            });
            observer.observe(document.body, { childList: true, subtree: true });
          }),
      );
      await dialog.getByRole("button", { name: "Preview" }).click();
      figures.paint.push(await painted);
      await dialog
        .getByText(
          "10000 requests and 0 environments. Existing items will be preserved.",
        )
        .waitFor();
      await page.evaluate(() => (window.longest = 0));
      const list = dialog.locator(".plan-list");
      for (let step = 0; step < 60; step++) {
        await list.evaluate(
          (element) => (element.scrollTop = element.scrollHeight),
        );
        await page.waitForTimeout(30);
      }
      await page.waitForTimeout(200);
      figures.scroll.push({
        longest: await page.evaluate(() => window.longest),
        items: await dialog.locator(".plan-item").count(),
      });
    } finally {
      await close();
    }
  }
} finally {
  await browser.close();
}

console.log(
  `Postman collection of 10,000 requests, ${(text.length / 1048576).toFixed(1)} MiB, ${RUNS} runs`,
);
console.log(
  `- PreviewImport answering to the counts and first items painted: median ${Math.round(median(figures.paint))} ms, max ${Math.round(Math.max(...figures.paint))} ms (goal < 1 s)`,
);
console.log(
  `- scrolling the list to its end 60 times: longest task ${Math.round(Math.max(...figures.scroll.map((f) => f.longest)))} ms (0: none over 50 ms), items then in the document ${median(figures.scroll.map((f) => f.items))}`,
);

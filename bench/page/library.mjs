// The library sidebar with 10,000 saved requests in about 500 folders three
// levels deep, one of them holding 1,000, in headless Chromium against the
// real program: from `Library` answering to the tree painted, each key typed
// into the filter to the next painted frame, and expanding the folder of
// 1,000; with the longest main-thread task during each. Median of 5 runs.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/library.mjs
import { markAnswer, median, ms, timeKeys } from "./measure.mjs";
import { openBrowser, session } from "../../frontend/e2e/harness.mjs";

const RUNS = 5;

function library() {
  const requests = [];
  const add = (Name) =>
    requests.push({
      Name,
      Method: "GET",
      URL: `https://api.example.com/${Name.toLowerCase()}`,
    });
  // Named to come first, so that its folder is among the first rows.
  for (let n = 0; n < 1000; n++) add(`0 Bulk/Large/Thousand/Item ${n}`);
  for (let a = 0; a < 5; a++)
    for (let b = 0; b < 9; b++)
      for (let c = 0; c < 10; c++)
        for (let n = 0; n < 20; n++)
          add(`Area ${a}/Group ${b}/Set ${c}/Request ${n}`);
  return { Requests: requests, Environments: [], Warnings: [] };
}

// Runs in the page: from `window.benchStart` to the frame after the
// condition named by `until` holds, with the longest task in between.
function watch(until) {
  const holds = {
    rows: () => document.querySelectorAll("[role=treeitem]").length > 5,
    expanded: () =>
      document.querySelector("[role=treeitem][aria-expanded=false]") === null,
  }[until];
  return new Promise((resolve) => {
    let longest = 0;
    const tasks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        longest = Math.max(longest, entry.duration);
    });
    tasks.observe({ type: "longtask" });
    const done = () =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          const painted = performance.now();
          // Tasks are reported after they end; give the last one a moment.
          setTimeout(() => {
            tasks.disconnect();
            resolve({ millis: painted - window.benchStart, longest });
          }, 50);
        }, 0),
      );
    if (holds()) return done();
    const observer = new MutationObserver(() => {
      if (!holds()) return;
      observer.disconnect();
      done();
    });
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
    });
  });
}

const figures = { paint: [], key: [], keyTask: [], expand: [], rows: [] };
const browser = await openBrowser();
try {
  for (let run = 0; run < RUNS; run++) {
    const { page, program, close } = await session(browser);
    try {
      const answer = await program.call("ImportHTTPie", [library()]);
      if (answer.error) throw new Error(answer.error);
      // `Library` has answered when the last request of the large folder arrives.
      await page.addInitScript(
        markAnswer,
        '"Name":"0 Bulk/Large/Thousand/Item 999"',
      );
      await page.reload();
      figures.paint.push(await page.evaluate(watch, "rows"));
      figures.rows.push(
        await page.evaluate(
          () => document.querySelectorAll("[role=treeitem]").length,
        ),
      );

      const filter = page.getByLabel("Filter requests");
      await filter.focus();
      await page.evaluate(timeKeys);
      for (const key of "item 99") {
        await page.keyboard.press(key === " " ? "Space" : key);
        await page.waitForTimeout(60);
      }
      await page.waitForTimeout(200);
      figures.key.push(...(await page.evaluate(() => window.keys)));
      figures.keyTask.push(await page.evaluate(() => window.keyTask));
      await filter.fill("");
      await page.getByRole("treeitem", { name: "Thousand" }).waitFor();

      const folder = page.getByRole("treeitem", { name: "Thousand" });
      await folder.locator(".tree-toggle").click();
      await page.waitForFunction(
        () =>
          document.querySelector("[role=treeitem][aria-expanded=false]") !==
          null,
      );
      await page.evaluate(() => {
        document.addEventListener(
          "pointerdown",
          (event) => (window.benchStart = event.timeStamp),
          { capture: true, once: true },
        );
      });
      const opened = page.evaluate(watch, "expanded");
      await folder.locator(".tree-toggle").click();
      figures.expand.push(await opened);
    } finally {
      await close();
    }
  }
} finally {
  await browser.close();
}

console.log(
  `10,000 saved requests, ${RUNS} runs; rows in the document after the first paint: ${median(figures.rows)}`,
);
console.log("| what | median | max | longest task | goal |");
console.log("|---|---|---|---|---|");
const timed = (label, list, goal) =>
  console.log(
    `| ${label} | ${ms(median(list.map((e) => e.millis)))} | ${ms(Math.max(...list.map((e) => e.millis)))} | ${ms(Math.max(...list.map((e) => e.longest)))} | ${goal} |`,
  );
timed("`Library` answering to the tree painted", figures.paint, "< 200 ms");
console.log(
  `| a key typed into the filter to the next paint | ${ms(median(figures.key))} | ${ms(Math.max(...figures.key))} | ${ms(Math.max(...figures.keyTask))} | < 50 ms, no task over 50 ms |`,
);
timed(
  "expanding the folder of 1,000 to the next paint",
  figures.expand,
  "< 50 ms",
);

// The response viewer with a 2 MiB JSON answer in headless Chromium against
// the real program: from the answer arriving to the Pretty view painted, the
// Tree view's first paint, a JSONPath "$..name" filter, and the longest
// main-thread task during each. Median of 5 runs.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/response.mjs
import {
  openBrowser,
  session,
  startServer,
  urlField,
  visible,
} from "../../frontend/e2e/harness.mjs";

const RUNS = 5;

function body() {
  const items = [];
  for (let i = 0, size = 2; size < 2_000_000; i++) {
    items.push(
      JSON.stringify({
        id: i,
        name: `item ${i}`,
        price: i % 97,
        tags: ["a", "b"],
        nested: { ok: true },
      }),
    );
    size += items[i].length + 1;
  }
  return `[${items.join(",")}]`;
}

// Runs in the page: times from a start mark to the frame after `selector`
// shows up, with the longest task in between.
function watch([selector, pattern]) {
  return new Promise((resolve) => {
    let longest = 0;
    const tasks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        longest = Math.max(longest, entry.duration);
    });
    tasks.observe({ type: "longtask" });
    const done = () => {
      requestAnimationFrame(() =>
        setTimeout(() => {
          // Tasks are reported after they end; give the last one a moment.
          setTimeout(() => {
            tasks.disconnect();
            resolve({ millis: painted - window.benchStart, longest });
          }, 50);
          painted = performance.now();
        }, 0),
      );
    };
    let painted = 0;
    const seen = () => {
      const found = document.querySelector(selector);
      return (
        found !== null &&
        (pattern === undefined ||
          new RegExp(pattern).test(found.textContent ?? ""))
      );
    };
    if (seen()) return done();
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      done();
    });
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      characterData: true,
    });
  });
}

const payload = body();
const server = await startServer((request, response) => {
  response.setHeader("Content-Type", "application/json");
  response.end(payload);
});
const { origin } = server;
const browser = await openBrowser();
const figures = { pretty: [], tree: [], filter: [] };

try {
  for (let run = 0; run < RUNS; run++) {
    const { page, close } = await session(browser);
    try {
      // The answer has arrived when the bridge's JSON is read.
      await page.evaluate(() => {
        const json = Response.prototype.json;
        Response.prototype.json = async function () {
          const value = await json.call(this);
          if (
            this.url.endsWith("/bridge/call") &&
            typeof value?.value?.Body === "string"
          )
            window.benchStart = performance.now();
          return value;
        };
        for (const type of ["pointerdown", "submit"]) {
          document.addEventListener(
            type,
            (event) => (window.benchStart = event.timeStamp),
            true,
          );
        }
      });
      await urlField(page).fill(origin);
      const pretty = page.evaluate(watch, [".response .cm-content .cm-line"]);
      await visible(
        page.getByRole("button", { name: "Send", exact: true }),
      ).click();
      figures.pretty.push(await pretty);

      const tree = page.evaluate(watch, [".tree-root .tree .tree-line"]);
      await visible(
        page
          .getByLabel("Response views")
          .getByRole("button", { name: "Tree", exact: true }),
      ).click();
      figures.tree.push(await tree);

      await visible(
        page
          .getByLabel("Response views")
          .getByRole("button", { name: "Filter", exact: true }),
      ).click();
      await visible(page.getByText(/^1 match$/)).waitFor();
      await visible(page.getByLabel("JSONPath")).fill("$..name");
      const filter = page.evaluate(watch, [
        ".filter-count span",
        "\\d matches$",
      ]);
      await visible(page.getByLabel("JSONPath")).press("Enter");
      figures.filter.push(await filter);
      await visible(page.getByText(/^\d+ matches$/)).waitFor();
    } finally {
      await close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

const median = (list, key) =>
  list.map((entry) => entry[key]).sort((a, b) => a - b)[
    Math.floor(list.length / 2)
  ];
const row = (label, list, goal) =>
  `| ${label} | ${Math.round(median(list, "millis"))} ms | ${Math.round(Math.max(...list.map((e) => e.millis)))} ms | ${Math.round(Math.max(...list.map((e) => e.longest)))} ms | ${goal} |`;
console.log(
  `${(payload.length / 1048576).toFixed(2)} MiB of JSON, ${RUNS} runs`,
);
console.log("| what | median | max | longest task | goal |");
console.log("|---|---|---|---|---|");
console.log(
  row("answer arriving to the Pretty view painted", figures.pretty, "< 300 ms"),
);
console.log(
  row("Tree view's first paint after the click", figures.tree, "< 100 ms"),
);
console.log(
  row(
    'JSONPath "$..name" from Enter to its result shown',
    figures.filter,
    "< 500 ms",
  ),
);

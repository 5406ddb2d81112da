// A whole response of 100 MB of JSON in headless Chromium against the real
// program, as a user reads it: "Show whole body" in Raw and in Pretty to the
// first screen, twenty jumps to anywhere in the body (the longest gap
// between frames while jumping), a search for the word at the end, JSONPath
// "$..id" over the whole body, and what the page's and the program's memory
// grew by. Once with the body in one line and once pretty-printed; then the
// pretty form's rate through the bridge alone. WHOLE_MB=1000 for 1 GB.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/whole.mjs
import { readFileSync } from "node:fs";
import { openBrowser, session, startServer } from "../../frontend/e2e/harness.mjs";
import { ms } from "./measure.mjs";

const MEGABYTES = Number(process.env.WHOLE_MB ?? 100);
const WORD = "needle-at-the-end";

// Records of about 2 KB, so that "$..id" finds under 100,000 of them.
function records() {
  const text = "lorem ipsum dolor sit amet ".repeat(72);
  const count = Math.round((MEGABYTES * 1_000_000) / 2_000);
  const list = [];
  for (let i = 0; i < count; i++) list.push({ id: i, name: i === count - 1 ? WORD : `item ${i}`, text });
  return list;
}

// Runs in the page: drives the viewer through its buttons and fields and
// returns the times. Works in any browser (no long-task observer).
async function drive({ url, word, filter }) {
  const now = () => performance.now();
  const sleep = (time) => new Promise((resolve) => setTimeout(resolve, time));
  const until = async (test, limit = 120_000) => {
    const start = now();
    while (!test()) {
      if (now() - start > limit) throw new Error(`timed out: ${test}`);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  };
  const seen = (node) => node && node.getClientRects().length > 0;
  const shown = (selector) => [...document.querySelectorAll(selector)].find(seen);
  const labelled = (selector, text) =>
    [...document.querySelectorAll(selector)].find((node) => seen(node) && node.textContent.trim() === text);
  const typeInto = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const filled = () => {
    const texts = [...document.querySelectorAll(".whole-row .whole-line")].filter(seen);
    return texts.length > 0 && texts.some((node) => node.textContent !== "");
  };
  const figures = {};

  typeInto(shown('input[aria-label="Request URL"]'), url);
  await sleep(50);
  shown(".address-bar button.primary").click();
  await until(() => labelled("button", "Show whole body"));

  labelled(".view-row .section-button", "Raw").click();
  await until(() => labelled("button", "Show whole body"));
  let start = now();
  labelled("button", "Show whole body").click();
  await until(() => shown('.whole-view[data-format="raw"]') && filled());
  await painted();
  figures.raw = now() - start;

  start = now();
  labelled(".view-row .section-button", "Pretty").click();
  await until(() => shown(".whole-view") && !shown('.whole-view[data-format="raw"]') && filled());
  await painted();
  figures.pretty = now() - start;
  await until(() => shown('input[aria-label="Search whole body"]'));
  figures.prettyReady = now() - start;

  // Jumps to anywhere: the longest gap between two frames, and the slowest jump.
  const scroller = shown(".whole-scroll");
  let last = now();
  let gap = 0;
  let ticking = true;
  const tick = () => {
    const time = now();
    gap = Math.max(gap, time - last);
    last = time;
    if (ticking) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let slowest = 0;
  for (let i = 0; i < 20; i++) {
    const jump = now();
    scroller.scrollTop = ((i * 7919) % 20 / 20) * scroller.scrollHeight;
    await painted();
    await until(() => {
      const rows = [...document.querySelectorAll(".whole-row .whole-text")].filter(seen);
      return rows.length > 0 && rows.every((node) => node.textContent !== "" || node.previousSibling.textContent === "");
    });
    slowest = Math.max(slowest, now() - jump);
  }
  ticking = false;
  figures.gap = gap;
  figures.jump = slowest;

  start = now();
  typeInto(shown('input[aria-label="Search whole body"]'), word);
  await until(() => /^1 of 1 match$/.test(shown(".whole-count")?.textContent ?? ""));
  figures.search = now() - start;

  // The view first runs "$", which a body past 8 MiB answers with an error.
  labelled(".whole-modes button", "Filter").click();
  const answer = () => shown(".filter-count") || shown(".filter-view .error");
  await until(answer);
  const first = answer();
  typeInto(shown('input[aria-label="JSONPath"]'), filter);
  await sleep(50);
  start = now();
  shown(".filter-form").requestSubmit();
  await until(() => answer() && answer() !== first);
  figures.filter = now() - start;
  figures.filterAnswer = (shown(".filter-count") ?? shown(".filter-view .error")).textContent;
  return figures;
}

// Resident memory of a process, in MiB.
function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
}

async function heapMiB(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((metric) => metric.name === "JSHeapUsedSize").value / 1048576;
}

async function measure(browser, origin, path) {
  const { page, program, close } = await session(browser);
  let sampler;
  try {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const heapBefore = await heapMiB(cdp);
    const pid = program.pid;
    // The program's memory from the answer on: sampled while the page works.
    let base = 0;
    let peak = 0;
    sampler = setInterval(() => {
      if (base > 0) peak = Math.max(peak, residentMiB(pid));
    }, 20);
    const figures = page.evaluate(drive, { url: `${origin}${path}`, word: WORD, filter: "$..id" });
    await page.locator(".status-code").first().waitFor({ timeout: 120_000 });
    base = residentMiB(pid);
    peak = base;
    const result = await figures;
    result.heap = (await heapMiB(cdp)) - heapBefore;
    result.program = peak - base;
    return result;
  } finally {
    clearInterval(sampler);
    await close();
  }
}

// The pretty form through the bridge alone: MB/s of the body.
async function prettyRate(origin, path) {
  const { startProgram } = await import("../../frontend/e2e/harness.mjs");
  const program = await startProgram();
  try {
    const sent = await program.call("Execute", [{ Method: "GET", URL: `${origin}${path}` }, {}, {}]);
    const id = sent.value.DownloadID;
    const start = performance.now();
    let progress;
    do progress = (await program.call("PrepareBody", [id, true])).value;
    while (!progress.Ready);
    const seconds = (performance.now() - start) / 1000;
    return { rate: sent.value.Bytes / 1e6 / seconds, bytes: sent.value.Bytes, pretty: progress.Pretty };
  } finally {
    await program.stop();
  }
}

const list = records();
const bodies = {
  "/one-line": Buffer.from(JSON.stringify(list)),
  "/pretty": Buffer.from(JSON.stringify(list, null, 2)),
};
const server = await startServer((request, response) => {
  response.writeHead(200, { "Content-Type": "application/json" });
  response.end(bodies[request.url] ?? "{}");
});
const browser = await openBrowser();
try {
  console.log(`${MEGABYTES} MB of JSON, whole body in Chromium (goal):`);
  for (const [path, name] of [
    ["/one-line", "one line"],
    ["/pretty", "pretty-printed"],
  ]) {
    const f = await measure(browser, server.origin, path);
    const rate = await prettyRate(server.origin, path);
    console.log(`  ${name} (${(bodies[path].length / 1e6).toFixed(0)} MB):`);
    console.log(`    first screen, Raw                    ${ms(f.raw)} (< 300 ms)`);
    console.log(`    first screen, Pretty                 ${ms(f.pretty)} (< 300 ms); all of it ready ${ms(f.prettyReady)}`);
    console.log(`    longest gap between frames, 20 jumps ${ms(f.gap)} (< 50 ms); slowest jump ${ms(f.jump)}`);
    console.log(`    search for the word at the end       ${ms(f.search)} (< 1 s, 250 ms of typing pause included)`);
    console.log(`    JSONPath $..id                       ${ms(f.filter)} (< 3 s): ${f.filterAnswer.trim()}`);
    console.log(`    pretty form through the bridge       ${rate.rate.toFixed(0)} MB/s (>= 200 MB/s)`);
    console.log(`    page heap growth                     ${f.heap.toFixed(1)} MB (< 50 MB)`);
    console.log(`    program memory growth                ${f.program.toFixed(1)} MiB (< 32 MiB)`);
  }
} finally {
  await browser.close();
  await server.close();
}

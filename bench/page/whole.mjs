// A whole response of 100 MB of JSON in headless Chromium against the real
// program, as a user reads it: "Show whole body" in Raw and in Pretty to the
// first screen, twenty jumps to anywhere in the body (the longest gap
// between frames while jumping), a search for the word at the end, JSONPath
// "$..id" over the whole body, and what the page's and the program's memory
// grew by. Once with the body in one line and once pretty-printed; then the
// pretty form's rate through the bridge alone. WHOLE_MB=1000 for 1 GB.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/whole.mjs
import { readFileSync } from "node:fs";
import {
  openBrowser,
  session,
  startServer,
} from "../../frontend/e2e/harness.mjs";
import { ms } from "./measure.mjs";
import { drive } from "./whole_driver.mjs";

const MEGABYTES = Number(process.env.WHOLE_MB ?? 100);
const WORD = "needle-at-the-end";
// Past 100 MB "$..id" finds over 100,000 nodes, the most a filter gives.
const FILTER = MEGABYTES > 100 ? "$[::10].id" : "$..id";

// Records of about 2 KB, so that "$..id" finds under 100,000 of them.
function records() {
  const text = "lorem ipsum dolor sit amet ".repeat(72);
  const count = Math.round((MEGABYTES * 1_000_000) / 2_000);
  const list = [];
  for (let i = 0; i < count; i++)
    list.push({ id: i, name: i === count - 1 ? WORD : `item ${i}`, text });
  return list;
}

// Resident memory of a process, in MiB.
function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
}

async function heapMiB(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  return (
    metrics.find((metric) => metric.name === "JSHeapUsedSize").value / 1048576
  );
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
    const figures = page.evaluate(drive, {
      url: `${origin}${path}`,
      word: WORD,
      filter: FILTER,
    });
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
    const sent = await program.call("Execute", [
      { Method: "GET", URL: `${origin}${path}` },
      {},
      {},
    ]);
    const id = sent.value.DownloadID;
    const start = performance.now();
    let progress;
    do progress = (await program.call("PrepareBody", [id, true])).value;
    while (!progress.Ready);
    const seconds = (performance.now() - start) / 1000;
    return {
      rate: sent.value.Bytes / 1e6 / seconds,
      bytes: sent.value.Bytes,
      pretty: progress.Pretty,
    };
  } finally {
    await program.stop();
  }
}

// Both forms in pieces: past 512 MB a JavaScript string cannot hold them.
function bodies() {
  const list = records();
  const oneLine = [];
  const pretty = [];
  for (let i = 0; i < list.length; i += 10_000) {
    const part = list.slice(i, i + 10_000);
    oneLine.push(
      Buffer.from(
        (i === 0 ? "[" : ",") + part.map((r) => JSON.stringify(r)).join(","),
      ),
    );
    const indented = part
      .map((r) => `  ${JSON.stringify(r, null, 2).replaceAll("\n", "\n  ")}`)
      .join(",\n");
    pretty.push(Buffer.from((i === 0 ? "[\n" : ",\n") + indented));
  }
  oneLine.push(Buffer.from("]"));
  pretty.push(Buffer.from("\n]"));
  return { "/one-line": oneLine, "/pretty": pretty };
}
const served = bodies();
const length = (pieces) =>
  pieces.reduce((total, piece) => total + piece.length, 0);
const sizeOf = (path) => length(served[path]);
const server = await startServer(async (request, response) => {
  const pieces = served[request.url] ?? [Buffer.from("{}")];
  response.writeHead(200, {
    "Content-Type": "application/json",
    "Content-Length": length(pieces),
  });
  for (const piece of pieces) {
    if (!response.write(piece))
      await new Promise((resolve) => response.once("drain", resolve));
  }
  response.end();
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
    console.log(`  ${name} (${(sizeOf(path) / 1e6).toFixed(0)} MB):`);
    console.log(
      `    first screen, Raw                    ${ms(f.raw)} (< 300 ms)`,
    );
    console.log(
      `    first screen, Pretty                 ${ms(f.pretty)} (< 300 ms); all of it ready ${ms(f.prettyReady)}`,
    );
    console.log(
      `    longest gap between frames, 20 jumps ${ms(f.gap)} (< 50 ms); slowest jump ${ms(f.jump)}`,
    );
    console.log(
      `    search for the word at the end       ${ms(f.search)} (< 1 s, 250 ms of typing pause included)`,
    );
    console.log(
      `    JSONPath $..id                       ${ms(f.filter)} (< 3 s): ${f.filterAnswer.trim()}`,
    );
    console.log(
      `    pretty form through the bridge       ${rate.rate.toFixed(0)} MB/s (>= 200 MB/s)`,
    );
    console.log(
      `    page heap growth                     ${f.heap.toFixed(1)} MB (< 50 MB)`,
    );
    console.log(
      `    program memory growth                ${f.program.toFixed(1)} MiB (< 32 MiB)`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}

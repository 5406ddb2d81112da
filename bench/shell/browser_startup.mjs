// Start-up in browser mode, in headless Chromium launched once the start-up
// line is out: from starting the program to the page's first bridge call,
// and the page's first contentful paint beside that of a one-line page
// served from this process (the floor), median of 5; and the size of the
// page's entry script. node bench/shell/browser_startup.mjs BUILD_FOLDER
import { mkdtempSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser, startProgram } from "../../frontend/e2e/harness.mjs";

const root = new URL("../../", import.meta.url).pathname;
process.env.VANTREL_PROGRAM = join(process.argv[2], "backend/shell/vantrel");
const home = mkdtempSync(join(tmpdir(), "vantrel-bench-"));

const oneLine = createServer((request, response) => {
  response.setHeader("Content-Type", "text/html");
  response.end("<!doctype html><title>x</title><p>Vantrel</p>");
});
await new Promise((resolve) => oneLine.listen(0, "127.0.0.1", resolve));

const paintOf = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const found = () =>
          performance.getEntriesByName("first-contentful-paint")[0]?.startTime;
        if (found()) return resolve(found());
        new PerformanceObserver(() => found() && resolve(found())).observe({
          type: "paint",
          buffered: true,
        });
      }),
  );

async function once() {
  const start = performance.now();
  const program = await startProgram({ XDG_CONFIG_HOME: home });
  const browser = await openBrowser();
  const page = await browser.newPage();
  // The page calls over its WebSocket, or over POST where that fails.
  const called = new Promise((resolve) => {
    page.on("websocket", (socket) =>
      socket.once("framesent", () => resolve(performance.now())),
    );
    page.on(
      "request",
      (request) =>
        request.url().endsWith("/bridge/call") && resolve(performance.now()),
    );
  });
  await page.goto(program.address);
  const elapsed = (await called) - start;
  const paint = await paintOf(page);
  await browser.close();
  await program.stop();
  return { elapsed, paint };
}

async function floorPaint() {
  const browser = await openBrowser();
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${oneLine.address().port}/`);
  const paint = await paintOf(page);
  await browser.close();
  return paint;
}

await once(); // creates the data folder
const runs = { elapsed: [], paint: [], floor: [] };
for (let i = 0; i < 5; i++) {
  const run = await once();
  runs.elapsed.push(run.elapsed);
  runs.paint.push(run.paint);
  runs.floor.push(await floorPaint());
}
oneLine.close();
const median = (list) =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(0);
// The entry script is the one the built page names in its index.
const assets = join(root, "frontend/dist/assets");
const index = readFileSync(join(root, "frontend/dist/index.html"), "utf8");
const entry = readdirSync(assets).find(
  (name) => index.includes(`assets/${name}"`) && name.endsWith(".js"),
);
console.log(`browser mode, median of 5:
| measure | page | floor | goal |
|---|---|---|---|
| start-up to the first bridge call | ${median(runs.elapsed)} ms | | |
| first contentful paint (floor: a one-line page) | ${median(runs.paint)} ms | ${median(runs.floor)} ms | ≤ 120 ms |
| entry script, minified | ${Math.round(statSync(join(assets, entry)).size / 1000)} KB | | ≤ 450 KB |`);

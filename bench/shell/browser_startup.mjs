// Start-up in browser mode: from starting the program to the page's first
// bridge call in headless Chromium (launched once the start-up line is
// out), median of 5: node bench/shell/browser_startup.mjs BUILD_FOLDER
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const root = new URL("../../", import.meta.url).pathname;
const { chromium } = createRequire(join(root, "frontend/package.json"))("playwright-core");
const program = join(process.argv[2], "backend/shell/vantrel");
const home = mkdtempSync(join(tmpdir(), "vantrel-bench-"));

async function once() {
  const start = performance.now();
  const child = spawn(program, [], {
    env: { ...process.env, XDG_CONFIG_HOME: home, VANTREL_SHELL: "browser", VANTREL_LISTEN: "127.0.0.1:0",
      VANTREL_KEYCHAIN: "memory", DISPLAY: "" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const line = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
  const page = await browser.newPage();
  const called = new Promise((resolve) =>
    page.on("request", (request) => request.url().endsWith("/bridge/call") && resolve(performance.now())),
  );
  await page.goto(line.replace(/^Vantrel serving at /, ""));
  const elapsed = (await called) - start;
  await browser.close();
  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
  return elapsed;
}

await once(); // creates the data folder
const runs = [];
for (let i = 0; i < 5; i++) runs.push(await once());
runs.sort((a, b) => a - b);
console.log(`browser mode, start-up to the first bridge call in headless Chromium, median of 5: ${runs[2].toFixed(0)} ms`);

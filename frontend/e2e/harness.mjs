// Starts the real program in browser mode with a home of its own and opens
// its page in Debian's Chromium through Playwright.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, delimiter } from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

function findChromium() {
  if (process.env.VANTREL_CHROMIUM) return process.env.VANTREL_CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      if (existsSync(join(folder, name))) return join(folder, name);
    }
  }
  throw new Error("Chromium is not on PATH; set VANTREL_CHROMIUM");
}

// `environment` adds to or overrides the program's environment.
export async function startProgram(environment = {}) {
  const program = process.env.VANTREL_PROGRAM;
  if (!program) throw new Error("Set VANTREL_PROGRAM to the built program");
  const home = mkdtempSync(join(tmpdir(), "vantrel-e2e-"));
  const child = spawn(program, [], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: home,
      VANTREL_SHELL: "browser",
      VANTREL_LISTEN: "127.0.0.1:0",
      VANTREL_KEYCHAIN: "memory",
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      ASAN_OPTIONS: "detect_leaks=0",
      ...environment,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (status) => reject(new Error(`the program exited with ${status}`)));
  });
  const address = line.replace(/^Vantrel serving at /, "");
  const origin = address.replace(/\/#.*$/, "");
  const token = address.replace(/^.*#token=/, "");
  return {
    address,
    origin,
    token,
    home,
    pid: child.pid,
    async call(method, args = []) {
      const answer = await fetch(`${origin}/bridge/call`, {
        method: "POST",
        headers: { "X-Vantrel-Token": token },
        body: JSON.stringify({ id: method, method, args }),
      });
      return answer.json();
    },
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function openBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The program and one page at its address, for one test.
export async function session(browser, options = {}) {
  const { temporary, environment, ...contextOptions } = options;
  const program = await startProgram(environment);
  const context = await browser.newContext({ viewport: { width: 1150, height: 790 }, ...contextOptions });
  // The page may reach nothing outside its own origin.
  const foreign = [];
  context.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(`${program.origin}/`) && !url.startsWith("data:")) foreign.push(url);
  });
  const page = await context.newPage();
  await page.goto(
    temporary === undefined ? program.address : `${program.origin}/?temporary=${temporary}#token=${program.token}`,
  );
  await page.getByRole("tab").first().waitFor();
  return {
    program,
    context,
    page,
    async close() {
      await context.close();
      await program.stop();
      if (foreign.length > 0) throw new Error(`the page reached out to ${foreign.join(", ")}`);
    },
  };
}

// Every bridge call the page makes from now on, over either transport. The
// page loads again, so that its socket opens under watch.
export async function watchCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/bridge/call")) calls.push(JSON.parse(request.postData()));
  });
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      const text = String(payload);
      if (text.startsWith("call ")) calls.push(JSON.parse(text.slice(text.indexOf("\n") + 1)));
    }),
  );
  await page.reload();
  await page.getByRole("tab").first().waitFor();
  return calls;
}

// Every tab keeps its workspace mounted: act on the one in view.
export const visible = (locator) => locator.filter({ visible: true });
export const urlField = (page) => visible(page.getByLabel("Request URL"));

// Closes the tab in view, discarding its draft when asked.
export async function closeTab(page) {
  await visible(page.getByRole("button", { name: "Close tab" })).click();
  const discard = page.getByRole("dialog", { name: "Discard unsaved changes?" });
  if (await discard.isVisible()) await discard.getByRole("button", { name: "Discard" }).click();
}
export const button = (page, name) => visible(page.getByRole("button", { name, exact: true }));

// The whole body of a request to such a server, as text.
export function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString()));
    request.on("error", reject);
  });
}

// Answers `value` as JSON, after `slowMillis` for paths under /slow.
export function answerJson(request, response, value, slowMillis = 3000) {
  const reply = () => {
    response.setHeader("Content-Type", "application/json");
    response.end(JSON.stringify(value));
  };
  if (request.url.startsWith("/slow")) setTimeout(reply, slowMillis);
  else reply();
}

// A local HTTP server for the page to send to, on a free port.
export async function startServer(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The serious and critical violations on the page as it stands, one line each.
export async function violations(page, screen) {
  // Evaluated by the browser's tools, which the page's own policy does not restrict.
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  });
  return found.map((line) => `${screen} · ${line}`);
}

// The response viewer in Chromium against the real program and a local server.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { button, openBrowser, session, startServer, urlField, visible, watchCalls } from "./harness.mjs";

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

// About 50 MB of JSON in one line, with one word at its very end.
let hugeBody;
function huge() {
  hugeBody ??= `[${'{"id":1,"name":"an item of the list"},'.repeat(1_250_000)}{"id":2,"name":"zebra-at-the-end"}]`;
  return hugeBody;
}

let browser;
let server;
let origin;
let sends = 0;
const seen = [];

function routes(url) {
  const path = url.split("?")[0];
  switch (path) {
    case "/json":
      sends++;
      return [
        "application/json",
        JSON.stringify({
          at: Date.now() + sends,
          items: [{ name: "a" }, { name: sends % 2 ? "b" : "B" }, { name: "c" }],
        }),
      ];
    case "/array":
      return ["application/json", JSON.stringify(Array.from({ length: 200 }, (_, i) => i))];
    case "/big":
      return ["application/json", `[${'"xxxxxxxxxxxxxxxx",'.repeat(180_000)}0]`];
    case "/html":
      return [
        "text/html",
        `<!doctype html><html><head><meta http-equiv="refresh" content="0;url=${origin}/refreshed">` +
          `<script src="${origin}/script.js"></script><script>document.title = "ran"; fetch("${origin}/fetched")</script></head>` +
          `<body><h1>Hello</h1><img src="${origin}/pixel.png"><form action="${origin}/form"><input name="q"></form>` +
          `<a href="${origin}/linked">next</a></body></html>`,
      ];
    case "/dtd":
      return ["application/xml", '<?xml version="1.0"?><!DOCTYPE a><a><b>1</b></a>'];
    case "/dtd-html":
      return ["text/html", "<!DOCTYPE html><a><b>1</b></a>"];
    case "/image":
      return ["image/png", PNG];
    case "/binary":
      return ["application/octet-stream", Buffer.from([0, 1, 2, 255, 254, 0, 7])];
    case "/missing":
      return ["text/plain", "gone", 404];
    case "/huge":
      return ["application/json", huge()];
    case "/events":
      return [
        "text/event-stream",
        `: hello\n\n${Array.from({ length: 250 }, (_, n) => `id: ${n}\nevent: token\ndata: word ${n}\n\n`).join("")}`,
      ];
    case "/many":
      return ["application/json", JSON.stringify(Array.from({ length: 20_000 }, () => ({ v: 1 })))];
    default:
      return ["text/plain", "ok"];
  }
}

// An event every 100 ms for 30 s, until the client goes.
function drip(response) {
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  let n = 0;
  const timer = setInterval(() => {
    response.write(`id: ${n}\ndata: token ${n}\n\n`);
    if (++n === 300) {
      clearInterval(timer);
      response.end();
    }
  }, 100);
  response.on("close", () => clearInterval(timer));
}

before(async () => {
  browser = await openBrowser();
  server = await startServer((request, response) => {
    seen.push(request.url);
    if (request.url === "/drip") return drip(response);
    const [type, body, status = 200] = routes(request.url);
    response.writeHead(status, { "Content-Type": type });
    response.end(body);
  });
  origin = server.origin;
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const statusBar = (page) => visible(page.locator(".status-bar"));
const viewNames = (page) => visible(page.locator(".view-row .section-button")).allInnerTexts();
const view = (page, name) => visible(page.getByLabel("Response views").getByRole("button", { name, exact: true }));

async function send(page, path) {
  await urlField(page).fill(`${origin}${path}`);
  await button(page, "Send").click();
  await statusBar(page).waitFor();
  await button(page, "Send").waitFor();
}

test("each kind of response chooses its views", async () => {
  const { page, close } = await session(browser);
  const calls = await watchCalls(page);
  try {
    await send(page, "/json");
    assert.deepEqual(await viewNames(page), ["Pretty", "Raw", "Tree", "Filter", "Headers", "Stats"]);
    assert.equal(await view(page, "Pretty").getAttribute("aria-pressed"), "true");
    await visible(page.getByLabel("Response text")).getByText('"name": "a"').waitFor();
    // The timing chart draws the hop the Stats text describes, and the bar shows its version.
    await view(page, "Stats").click();
    const chart = visible(page.getByRole("figure", { name: "Timing by phase" }));
    assert.match(await chart.locator(".timing-title").first().innerText(), /^1\. GET 200 OK HTTP\/1\.1 · [\d.]+ ms$/);
    assert.match(await statusBar(page).innerText(), /HTTP\/1\.1/);

    await send(page, "/big");
    assert.deepEqual(await viewNames(page), ["Pretty", "Raw", "Headers", "Stats"]);
    assert.match(await statusBar(page).innerText(), / B · preview limited/);
    assert.equal(await button(page, "Pin response").count(), 0);

    await send(page, "/image");
    assert.equal((await viewNames(page))[0], "Image");
    assert.equal(await visible(page.locator(".response-image")).evaluate((img) => img.naturalWidth), 1);

    await send(page, "/binary");
    assert.deepEqual((await viewNames(page)).slice(0, 2), ["File", "Headers"]);
    await visible(page.getByText("Use Download to save the full response.")).waitFor();
    await visible(page.getByRole("button", { name: /Download/ })).waitFor();
    await view(page, "Headers").click();
    await visible(page.getByLabel("Response text")).getByText("application/octet-stream").waitFor();
    // Without a display the save dialog cannot open; the button is ready again.
    await visible(page.getByRole("button", { name: /Download/ })).click();
    await visible(page.getByText(/^Error: File dialogs need a display/)).waitFor();
    await visible(page.getByRole("button", { name: "Download" })).waitFor();

    await send(page, "/missing");
    assert.match(await visible(page.locator(".status-code")).getAttribute("class"), /error/);
    await send(page, "/plain");
    assert.doesNotMatch(await visible(page.locator(".status-code")).getAttribute("class"), /error/);

    // Every replaced result gave its download back.
    const kept = calls.filter((c) => c.method === "Execute").length - 1;
    const released = calls.filter((c) => c.method === "ReleaseResponse" && c.args[0] !== "");
    assert.equal(released.length, kept);
  } finally {
    await close();
  }
});

test("the HTML preview runs no script and loads nothing, and links open GET tabs", async () => {
  const { page, close } = await session(browser);
  try {
    await send(page, "/html");
    await view(page, "HTML").click();
    const frame = visible(page.frameLocator('iframe[title="Static HTML preview"]').locator("h1"));
    await frame.waitFor();
    assert.equal(await visible(page.locator("iframe")).getAttribute("sandbox"), "");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    for (const path of ["/refreshed", "/script.js", "/fetched", "/pixel.png", "/form"]) {
      assert.ok(!seen.some((url) => url.startsWith(path)), `the preview reached ${path}`);
    }
    await frame.waitFor();

    await view(page, "Links").click();
    await visible(page.getByRole("button", { name: `${origin}/linked` })).click();
    assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "linked");
    assert.equal(await urlField(page).inputValue(), `${origin}/linked`);
    assert.equal(await visible(page.getByLabel("Method")).inputValue(), "GET");
  } finally {
    await close();
  }
});

test("filters: JSONPath and XPath with their limits and time-out", async () => {
  const { page, close } = await session(browser);
  try {
    await send(page, "/json");
    await page.keyboard.press("Control+Shift+F");
    const path = visible(page.getByLabel("JSONPath"));
    await path.fill("$..name");
    await path.press("Enter");
    await visible(page.getByText("3 matches")).waitFor();
    await path.fill("$" + ".a".repeat(2048));
    await path.press("Enter");
    await visible(page.getByText("Filter exceeds 4096 characters.")).waitFor();

    // Every element counts the whole document again.
    await send(page, "/many");
    await view(page, "Filter").click();
    await visible(page.getByLabel("JSONPath")).fill("$[?count($..*) > 0]");
    await visible(page.getByLabel("JSONPath")).press("Enter");
    await visible(page.getByText("Filtering…")).waitFor();
    await visible(page.getByText("Filter timed out. Narrow the path or simplify the pattern.")).waitFor({
      timeout: 6000,
    });

    await send(page, "/dtd");
    await view(page, "Filter").click();
    await visible(page.getByText("XML documents with DTDs are unsupported.")).waitFor();
    await send(page, "/dtd-html");
    await view(page, "Filter").click();
    await visible(page.getByLabel("XPath")).fill("//b");
    await visible(page.getByLabel("XPath")).press("Enter");
    await visible(page.getByText("1 match", { exact: true })).waitFor();
  } finally {
    await close();
  }
});

test("a pinned response is compared, and an ignored key drops its changes", async () => {
  const { page, close } = await session(browser);
  try {
    await send(page, "/json");
    await button(page, "Pin response").click();
    await send(page, "/json");
    assert.equal(await view(page, "Compare").getAttribute("aria-pressed"), "true");
    await visible(page.getByText("2 JSON changes")).waitFor();
    await visible(page.getByLabel("Ignore JSON keys")).fill("at");
    await button(page, "Ignore keys").click();
    await visible(page.getByText("1 JSON change", { exact: true })).waitFor();
    await button(page, "Ignoring at ×").click();
    await visible(page.getByText("2 JSON changes")).waitFor();
    await button(page, "Compare headers").click();
    await button(page, "Compare bodies").waitFor();
    await button(page, "Unpin").click();
    assert.equal(await view(page, "Pretty").getAttribute("aria-pressed"), "true");
  } finally {
    await close();
  }
});

test("the tree pages through 200 elements", async () => {
  const { page, close } = await session(browser);
  try {
    await send(page, "/array");
    await view(page, "Tree").click();
    const rows = visible(page.locator(".tree-root > li > .tree > li .tree-line"));
    await visible(page.getByText("array · 200")).waitFor();
    assert.equal(await rows.count(), 80);
    await button(page, "Show more").click();
    assert.equal(await rows.count(), 160);
    await button(page, "Show more").click();
    assert.equal(await rows.count(), 200);
    assert.equal(await button(page, "Show more").count(), 0);
  } finally {
    await close();
  }
});

test("a truncated body is shown, searched and read whole", async () => {
  const { page, close } = await session(browser);
  const calls = await watchCalls(page);
  try {
    await send(page, "/huge");
    assert.match(await statusBar(page).innerText(), / B · preview limited/);
    await button(page, "Show whole body").click();
    const rows = visible(page.locator(".whole-view[data-format=pretty] .whole-row"));
    // Rows show at once and fill when their block arrives.
    await rows.first().locator(".whole-line", { hasText: /^1$/ }).waitFor();
    assert.deepEqual(await rows.first().locator("span").allInnerTexts(), ["1", "["]);
    assert.deepEqual(await rows.nth(1).locator("span").allInnerTexts(), ["2", "  {"]);

    const search = visible(page.getByLabel("Search whole body"));
    await search.fill("zebra-at-the-end");
    await visible(page.getByText("1 of 1 match")).waitFor({ timeout: 20_000 });
    await visible(page.locator("mark.whole-current", { hasText: "zebra-at-the-end" })).waitFor();
    const lastLine = Number((await visible(page.locator(".whole-goto .note")).innerText()).replace(/\D/g, ""));
    assert.equal(lastLine, 1_250_001 * 4 + 2);

    await visible(page.getByLabel("Go to line")).fill("1000");
    await visible(page.getByLabel("Go to line")).press("Enter");
    await visible(page.locator(".whole-line", { hasText: /^1000$/ })).waitFor();

    // Raw is the body as it came: one line, wrapped into rows.
    await view(page, "Raw").click();
    await visible(page.locator(".whole-view[data-format=raw]")).waitFor();
    await visible(page.getByLabel("Search whole body")).fill("ZEBRA");
    await visible(page.getByText("1 of 1 match")).waitFor({ timeout: 20_000 });
    assert.equal(await visible(page.locator(".whole-goto .note")).innerText(), "of 1");

    // JSONPath over the whole body runs in the back end.
    await button(page, "Filter").click();
    const expression = visible(page.getByLabel("JSONPath"));
    await expression.fill("$[1250000].name");
    await expression.press("Enter");
    await visible(page.getByText("1 match", { exact: true })).waitFor({ timeout: 20_000 });
    await visible(page.getByLabel("Filter result")).getByText('"zebra-at-the-end"').waitFor();
    await expression.fill("$[?@.id == 2]");
    await expression.press("Enter");
    await visible(page.getByText(/filter expressions and negative positions work on the first 2 MiB only/)).waitFor();
    await button(page, "Text").click();
    await visible(page.getByLabel("Search whole body")).waitFor();

    await button(page, "Show preview").click();
    await visible(page.getByLabel("Response text")).waitFor();
    assert.ok(calls.some((c) => c.method === "SearchBody" && c.args[2] === "ZEBRA"));
    assert.ok(calls.some((c) => c.method === "FilterBody"));
  } finally {
    await close();
  }
});

test("checks are edited in their section, and the answer shows each outcome and the captures", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/json`);
    await visible(page.getByLabel("Request sections").getByRole("button", { name: "Checks" })).click();
    await button(page, "Add check").click();
    await button(page, "Add check").click();
    await visible(page.getByLabel("Check 2 source")).selectOption("jsonpath");
    await visible(page.getByLabel("Check 2 argument")).fill("$.items[0].name");
    await visible(page.getByLabel("Check 2 value")).fill("z");
    await button(page, "Move Check 2 up").click();
    assert.equal(await visible(page.getByLabel("Check 1 source")).inputValue(), "jsonpath");
    await button(page, "Add capture").click();
    await visible(page.getByLabel("Capture 1 name")).fill("first");
    await visible(page.getByLabel("Capture 1 argument")).fill("$.items[0].name");
    await button(page, "Send").click();
    await statusBar(page).waitFor();
    // One of two failed: the bar says so and leads to the outcomes.
    await visible(page.locator(".status-bar").getByRole("button", { name: "1 check failed" })).click();
    const outcomes = visible(page.getByLabel("Check outcomes"));
    const lines = (await outcomes.locator("li").allInnerTexts()).map((line) => line.replace(/\s+/g, " "));
    assert.deepEqual(lines, ["jsonpath $.items[0].name equals z · actual a", "status equals 200 · actual 200"]);
    await visible(page.getByLabel("Captured values").getByText("= a")).waitFor();

    // The next request uses what was captured.
    await urlField(page).fill(`${origin}/echo?v={{first}}`);
    await button(page, "Send").click();
    await page.waitForFunction(() => document.querySelector(".status-bar")?.textContent?.includes("200"));
    assert.ok(seen.includes("/echo?v=a"), seen.join(" "));
  } finally {
    await close();
  }
});

test("an event stream is listed event by event, filtered, and paged", async () => {
  const { page, close } = await session(browser);
  try {
    await send(page, "/events");
    await view(page, "Events").click();
    const status = visible(page.locator(".events-view [role=status]"));
    await status.getByText("251 events").waitFor();
    const events = visible(page.getByLabel("Events").locator("li"));
    assert.equal(await events.count(), 200);
    assert.equal(await events.first().innerText(), ": hello");
    await button(page, "Show more").click();
    await page.waitForFunction(() => document.querySelectorAll(".events li").length === 251);
    await visible(page.getByLabel("Filter events")).fill("word 24");
    await status.getByText("11 events match").waitFor();
    assert.match(await events.first().innerText(), /token\s+· id 24\s+word 24/);
  } finally {
    await close();
  }
});

test("a stream is shown as its events arrive, and Stop keeps what came", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/drip`);
    await button(page, "Send").click();
    const arriving = visible(page.getByLabel("Arriving events").locator("li"));
    await page.waitForFunction(() => document.querySelectorAll(".live-events .events li").length >= 3);
    // The newest first, with the time it came.
    assert.match(await arriving.first().innerText(), /^\d+ ms message · id \d+\s+token \d+$/);
    await visible(page.locator(".live-events").getByText(/\d+ events so far/)).waitFor();
    await button(page, "Stop").click();
    await visible(page.locator(".status-code")).getByText("200 OK").waitFor();
    await view(page, "Events").click();
    const status = visible(page.locator(".events-view [role=status]"));
    await status.getByText(/^\d+ events$/).waitFor();
    const kept = Number((await status.innerText()).split(" ")[0]);
    assert.ok(kept >= 3 && kept < 300, `${kept} events kept`);
  } finally {
    await close();
  }
});

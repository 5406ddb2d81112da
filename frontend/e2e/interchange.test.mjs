// Import, export and backup dialogs in Chromium against the real program.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { button, openBrowser, session, startServer, urlField, visible } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const tree = (page) => page.getByRole("tree", { name: "Library" });

const postman = JSON.stringify({
  info: { name: "Shop" },
  item: [
    {
      name: "Orders",
      item: [{ name: "List", request: { method: "GET", url: "https://shop.example/orders" } }],
    },
  ],
});
const insomnia = JSON.stringify({
  _type: "export",
  __export_format: 4,
  resources: [
    { _id: "wrk", _type: "workspace", name: "W" },
    { _id: "env", _type: "environment", parentId: "wrk", name: "Base", data: { host: "h", password: "p" } },
    { _id: "req", _type: "request", parentId: "wrk", name: "Ping", method: "GET", url: "https://h/ping" },
  ],
});

async function importThrough(page, source, text) {
  await button(page, "Import library").click();
  const dialog = page.getByRole("dialog", { name: "Import library" });
  await dialog.getByLabel("Import source").selectOption(source);
  await dialog.getByPlaceholder("Paste JSON").fill(text);
  await dialog.getByRole("button", { name: "Preview" }).click();
  return dialog;
}

test("Postman and Insomnia exports are previewed, imported and found in the sidebar", async () => {
  const { page, close } = await session(browser);
  try {
    let dialog = await importThrough(page, "Postman", postman);
    await dialog.getByText("1 requests and 0 environments. Existing items will be preserved.").waitFor();
    await dialog.getByText(/^GET .*Orders\/List$/).click();
    await dialog.getByText("https://shop.example/orders").waitFor();
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.waitFor({ state: "detached" });
    await tree(page).getByText("List").waitFor();

    dialog = await importThrough(page, "Insomnia", insomnia);
    await dialog.getByText("1 requests and 1 environments. Existing items will be preserved.").waitFor();
    // The sensitive variable is left out by the service, which says so.
    await dialog.locator("p.error", { hasText: "Insomnia / Base" }).waitFor();
    await dialog.getByText("Insomnia / Base", { exact: true }).click();
    assert.match(await dialog.locator("pre").innerText(), /"host": "h"/);
    await dialog.getByRole("button", { name: "Back" }).click();
    assert.equal(await dialog.getByPlaceholder("Paste JSON").inputValue(), insomnia);
    await dialog.getByRole("button", { name: "Preview" }).click();
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.waitFor({ state: "detached" });
    await tree(page).getByText("Ping").waitFor();
  } finally {
    await close();
  }
});

test("an OpenAPI description in YAML is previewed with its server as an environment", async () => {
  const { page, close } = await session(browser);
  try {
    const yaml = [
      "openapi: 3.1.0",
      "info: {title: Zoo}",
      "servers: [{url: 'https://zoo.example/'}]",
      "paths:",
      "  /animals:",
      "    get: {summary: List animals, tags: [animals]}",
    ].join("\n");
    const dialog = await importThrough(page, "OpenAPI", yaml);
    await dialog.getByText("1 requests and 1 environments. Existing items will be preserved.").waitFor();
    await dialog.getByText("OpenAPI / Zoo", { exact: true }).click();
    assert.match(await dialog.locator("pre").innerText(), /"base_url": "https:\/\/zoo.example"/);
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.waitFor({ state: "detached" });
    await tree(page).getByText("List animals").waitFor();
  } finally {
    await close();
  }
});

test("a curl command pasted into the URL field opens the import dialog and a new tab with its credentials", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "  curl -X POST https://api.example/items -d 'a=1' --digest -u 'alice:pa:ss'");
      document.activeElement.dispatchEvent(
        new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
      );
    });
    const dialog = page.getByRole("dialog", { name: "Import cURL" });
    await dialog.getByRole("button", { name: "Open draft" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("tab").count(), 2);
    assert.equal(await urlField(page).inputValue(), "https://api.example/items");
    assert.equal(await visible(page.getByLabel("Method")).inputValue(), "POST");
    // The credentials are the new tab's, as if typed; the draft holds none.
    await visible(page.getByRole("button", { name: "Auth", exact: true })).click();
    assert.equal(await visible(page.getByLabel("Authentication", { exact: true })).inputValue(), "digest");
    assert.equal(await visible(page.getByLabel("Username", { exact: true })).inputValue(), "alice");
    assert.equal(await visible(page.getByLabel("Credential", { exact: true })).inputValue(), "pa:ss");
  } finally {
    await close();
  }
});

async function exported(page, language) {
  const dialog = page.getByRole("dialog", { name: "Export code" });
  await dialog.getByLabel("Language").selectOption(language);
  await page.waitForTimeout(200);
  return {
    text: await dialog.getByLabel("Exported code").inputValue(),
    error: (await dialog.locator(".error").allInnerTexts()).join(""),
  };
}

test("exported code: the form fallback, JavaScript and Python that run, HTTPie through a shell", async () => {
  const { page, close } = await session(browser);
  const seen = [];
  const server = await startServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push({ method: request.method, url: request.url, body });
      response.end("done");
    });
  });
  try {
    await urlField(page).fill(`${server.origin}/form`);
    await visible(page.getByLabel("Body type")).selectOption({ label: "URL encoded" });
    await button(page, "Add field").click();
    await visible(page.getByLabel("Field 1 name")).fill("a");
    await button(page, "Export code").click();
    // The dialog opens with the service's curl command.
    await page.waitForFunction(() => document.querySelector('[aria-label="Exported code"]')?.value.startsWith("curl "));
    let code = await exported(page, "Python");
    assert.equal(code.text, "");
    assert.equal(code.error, "Use cURL for file uploads, forms, repeated headers or unsupported request types.");
    assert.match((await exported(page, "cURL")).text, /^curl /);
    await page.keyboard.press("Escape");

    await visible(page.getByLabel("Body type")).selectOption({ label: "JSON / Text" });
    await visible(page.getByLabel("Method")).fill("GET");
    await visible(page.getByLabel("Request body")).fill('it\'s {"a": 1}');
    await visible(page.getByLabel("Method")).fill("GET");
    await button(page, "Export code").click();
    assert.equal((await exported(page, "JavaScript")).text, "");
    await page.keyboard.press("Escape");
    await visible(page.getByLabel("Method")).fill("POST");
    await button(page, "Export code").click();
    const folder = mkdtempSync(join(tmpdir(), "vantrel-code-"));
    try {
      code = await exported(page, "JavaScript");
      assert.match(code.text, /"redirect": "manual"/);
      writeFileSync(join(folder, "run.mjs"), code.text);
      // Run beside the test's own server, which must go on answering.
      const run = async (...command) => (await promisify(execFile)(...command, { timeout: 20000 })).stdout.trim();
      assert.equal(await run("node", [join(folder, "run.mjs")]), "200 done");
      assert.deepEqual(seen.at(-1), { method: "POST", url: "/form", body: 'it\'s {"a": 1}' });

      code = await exported(page, "Python");
      writeFileSync(join(folder, "run.py"), code.text);
      const hasRequests = (() => {
        try {
          execFileSync("python3", ["-c", "import requests"], { stdio: "ignore" });
          return true;
        } catch {
          return false;
        }
      })();
      if (hasRequests) assert.equal(await run("python3", [join(folder, "run.py")]), "200 done");

      code = await exported(page, "HTTPie CLI");
      const raw = /--raw=('(?:[^']|'\\'')*')/.exec(code.text)[1];
      assert.equal(execFileSync("sh", ["-c", `printf %s ${raw}`]).toString(), 'it\'s {"a": 1}');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  } finally {
    await server.close();
    await close();
  }
});

test("a backup saved through the save dialog imports into another space unchanged", async () => {
  const folder = mkdtempSync(join(tmpdir(), "vantrel-backup-"));
  const target = join(folder, "library.json");
  writeFileSync(join(folder, "answers"), `${target}\n`);
  const { page, program, close } = await session(browser, {
    environment: { VANTREL_DIALOG_ANSWERS: join(folder, "answers") },
  });
  try {
    for (const Name of ["Api/one", "Api/two", "Other"]) {
      await program.call("Save", [{ Name, Method: "GET", URL: `https://h/${Name}` }]);
    }
    await program.call("SaveEnvironment", [{ Name: "Dev", Values: { host: "h" } }]);
    await page.reload();
    await tree(page).getByText("Other").waitFor();
    await button(page, "Back up").click();
    const dialog = page.getByRole("dialog", { name: "Back up library" });
    await dialog.getByRole("button", { name: "None" }).click();
    assert.equal(await dialog.getByRole("button", { name: "Save backup…" }).isDisabled(), true);
    await dialog.getByLabel("Add collection").selectOption("Api");
    await dialog.getByText("2 selected").waitFor();
    await dialog.getByLabel("Environment · Dev").check();
    await dialog.getByRole("button", { name: "Save backup…" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("status").filter({ hasText: "Backup saved" }).waitFor();
    const backup = readFileSync(target, "utf8");

    const space = (await program.call("NameSpace", ["", "Second"])).value;
    const plan = (await program.call("SpacePreviewImport", [space, backup, "Vantrel", "Vantrel"])).value;
    assert.deepEqual(plan.Requests.map((request) => request.Name).sort(), ["Api/one", "Api/two"]);
    assert.deepEqual(
      plan.Environments.map((environment) => environment.Name),
      ["Dev"],
    );
    assert.equal((await program.call("SpaceImportHTTPie", [space, plan])).error, undefined);
    const copied = (await program.call("SpaceLibrary", [space])).value;
    const original = (await program.call("Library")).value.filter((request) => request.Name.startsWith("Api/"));
    const shape = (list) =>
      list.map(({ Name, Method, URL }) => ({ Name, Method, URL })).sort((a, b) => a.Name.localeCompare(b.Name));
    assert.deepEqual(shape(copied), shape(original));
  } finally {
    await close();
    rmSync(folder, { recursive: true, force: true });
  }
});

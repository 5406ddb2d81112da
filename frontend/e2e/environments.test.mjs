// Environments, variables and credentials in Chromium against the real
// program in browser mode and local servers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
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

// A server that records what it was sent; /login sets a session cookie.
async function recorder() {
  const seen = [];
  const server = await startServer((request, response) => {
    seen.push({ url: request.url, headers: request.headers });
    if (request.url === "/login") response.setHeader("Set-Cookie", "sid=abc; Path=/");
    response.setHeader("Content-Type", "application/json");
    response.end('{"ok":true}');
  });
  return { ...server, seen };
}

const send = async (page) => {
  await page.keyboard.press("Control+Enter");
  await visible(page.getByText("200 OK")).waitFor();
};
const stored = (page, key) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), key);

async function saveEnvironment(page, name, variables, defaults) {
  await button(page, "Variables").click();
  const dialog = page.getByRole("dialog", { name: "Environment variables" });
  await dialog.getByLabel("Environment name").fill(name);
  for (const [at, [key, value]] of variables.entries()) {
    await dialog.getByRole("button", { name: "+ Add variable" }).click();
    await dialog.getByLabel(`Variable ${at + 1}`, { exact: true }).fill(key);
    await dialog.getByLabel(`Value ${at + 1}`, { exact: true }).fill(value);
  }
  if (defaults) await dialog.getByLabel("Space defaults").selectOption({ label: defaults });
  await dialog.getByRole("button", { name: /^(Save|Replace)$/ }).click();
  await dialog.waitFor({ state: "detached" });
}

test("an environment's variable reaches a send; production names; deleting the defaults resets them", async () => {
  const { page, close } = await session(browser);
  const server = await recorder();
  try {
    await saveEnvironment(page, "Local", [["base_url", server.origin]], "Use this environment");
    assert.equal(await visible(page.getByLabel("Environment")).inputValue(), "Local");
    assert.equal(await stored(page, "vantrel.defaults."), "Local");
    await urlField(page).fill("{{base_url}}/users");
    await send(page);
    assert.equal(server.seen.at(-1).url, "/users");

    await button(page, "Variables").click();
    const dialog = page.getByRole("dialog", { name: "Environment variables" });
    assert.equal(await dialog.getByLabel("Value 1", { exact: true }).inputValue(), server.origin);
    assert.equal(await dialog.getByLabel("Value 1", { exact: true }).getAttribute("type"), "text");
    await dialog.getByLabel("Variable 1", { exact: true }).fill("api_token");
    assert.equal(await dialog.getByLabel("Value 1", { exact: true }).getAttribute("type"), "password");
    await dialog.getByLabel("Environment name").fill("LiVe");
    const production = dialog.getByLabel("Production · confirm writes before sending");
    assert.equal(await production.isChecked(), true);
    assert.equal(await production.isDisabled(), true);
    await dialog.getByRole("button", { name: "Reveal JSON" }).click();
    await dialog.getByLabel("Variables JSON").fill('{"a": 1}');
    await dialog.getByRole("button", { name: "Edit rows" }).click();
    await dialog.getByText("Error: Use a JSON object with string values").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();

    await button(page, "Variables").click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("dialog", { name: "Delete Local?" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("dialog", { name: "Delete Local?" }).waitFor({ state: "detached" });
    assert.equal(await stored(page, "vantrel.defaults."), "");
    assert.equal(await visible(page.getByLabel("Environment")).inputValue(), "");
  } finally {
    await server.close();
    await close();
  }
});

test("a keychain variable is sent only with secrets enabled, which a new URL switches off", async () => {
  const { page, close } = await session(browser);
  const server = await recorder();
  try {
    await urlField(page).fill(`${server.origin}/me`);
    await page.getByRole("button", { name: "Headers", exact: true }).click();
    await button(page, "Keychain").click();
    const dialog = page.getByRole("dialog", { name: "Keychain variables" });
    await dialog.getByText("{{vault.token}}").waitFor();
    await dialog.getByLabel("Secret name").fill("api");
    await dialog.getByLabel("Secret value").fill("s3cret");
    await dialog.getByRole("button", { name: "Save or replace" }).click();
    await dialog.getByText("Saved in Keychain").waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();

    await visible(page.getByLabel("Header 1 name")).fill("X-Key");
    await visible(page.getByLabel("Header 1 value")).fill("{{vault.api}}");
    const secrets = visible(page.getByLabel("Enable secrets"));
    await secrets.check();
    await send(page);
    assert.equal(server.seen.at(-1).headers["x-key"], "s3cret");
    await urlField(page).fill(`${server.origin}/me?again=1`);
    assert.equal(await secrets.isChecked(), false);
  } finally {
    await server.close();
    await close();
  }
});

test("renaming a variable rewrites every open draft and original, escaped references stay", async () => {
  const { page, program, close } = await session(browser);
  try {
    await program.call("SaveEnvironment", [{ Name: "Dev", Values: { host: "http://127.0.0.1:1" } }]);
    const answer = await program.call("Save", [{ Name: "Saved", Method: "GET", URL: "{{host}}/saved" }]);
    assert.equal(answer.error, undefined);
    await page.reload();
    await page.getByRole("tree", { name: "Library" }).getByText("Saved").click();
    await page.getByRole("tab", { name: "Saved", exact: true }).waitFor();
    await page.getByRole("tab").first().click();
    await urlField(page).fill("{{host}}/draft \\{{host}}");
    await visible(page.getByLabel("Request actions")).selectOption("References");
    const dialog = page.getByRole("dialog", { name: "Variable references" });
    await dialog.getByText("Defined in Dev.").waitFor();
    await dialog.getByLabel("New variable name").fill("origin");
    await dialog.getByRole("button", { name: "Rename across space" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await urlField(page).inputValue(), "{{origin}}/draft \\{{host}}");
    await page.getByRole("tab", { name: "Saved", exact: true }).click();
    assert.equal(await urlField(page).inputValue(), "{{origin}}/saved");
    // The saved tab's original was rewritten as well: it is not marked unsaved.
    assert.equal(
      await page
        .getByRole("tab")
        .filter({ hasText: /^Saved$/ })
        .getByLabel("Unsaved")
        .count(),
      0,
    );
    assert.equal(await page.getByRole("tab").first().getByLabel("Unsaved").count(), 1);
    const library = (await program.call("Library")).value;
    assert.equal(library[0].URL, "{{origin}}/saved");
  } finally {
    await close();
  }
});

test("session cookies set by a login are listed and cleared", async () => {
  const { page, close } = await session(browser);
  const server = await recorder();
  try {
    await urlField(page).fill(`${server.origin}/login`);
    await page.getByRole("button", { name: "Options", exact: true }).click();
    await visible(page.getByLabel("Use session cookies in this tab")).check();
    await visible(page.getByText("Matching names · None")).waitFor();
    await send(page);
    await visible(page.getByText("Matching names · sid")).waitFor();
    await send(page);
    assert.equal(server.seen.at(-1).headers.cookie, "sid=abc");
    await button(page, "Clear cookies for this origin").click();
    await visible(page.getByText("Matching names · None")).waitFor();
    await button(page, "Cookies on").click();
    assert.equal(await visible(page.getByLabel("Use session cookies in this tab")).isChecked(), false);
  } finally {
    await server.close();
    await close();
  }
});

test("a development CA and a client certificate chosen through the dialogs reach a server that demands one", async () => {
  const folder = mkdtempSync(join(tmpdir(), "vantrel-ca-"));
  const file = (name) => join(folder, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl(
    "req",
    "-x509",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-keyout",
    file("ca.key"),
    "-out",
    file("ca.pem"),
    "-days",
    "2",
    "-subj",
    "/CN=Vantrel test CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
  );
  openssl(
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-keyout",
    file("server.key"),
    "-out",
    file("server.csr"),
    "-subj",
    "/CN=127.0.0.1",
  );
  writeFileSync(file("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  openssl(
    "x509",
    "-req",
    "-in",
    file("server.csr"),
    "-CA",
    file("ca.pem"),
    "-CAkey",
    file("ca.key"),
    "-CAcreateserial",
    "-out",
    file("server.pem"),
    "-days",
    "2",
    "-extfile",
    file("server.ext"),
  );
  // A client certificate of the same authority, its key in a file of its own.
  openssl(
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-keyout",
    file("client.key"),
    "-out",
    file("client.csr"),
    "-subj",
    "/CN=e2e client",
  );
  writeFileSync(file("client.ext"), "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n");
  openssl(
    "x509",
    "-req",
    "-in",
    file("client.csr"),
    "-CA",
    file("ca.pem"),
    "-CAkey",
    file("ca.key"),
    "-CAcreateserial",
    "-out",
    file("client.pem"),
    "-days",
    "2",
    "-extfile",
    file("client.ext"),
  );
  writeFileSync(file("answers"), [file("ca.pem"), file("client.pem"), file("client.key")].join("\n") + "\n");
  const https = createServer(
    {
      key: readFileSync(file("server.key")),
      cert: readFileSync(file("server.pem")),
      ca: readFileSync(file("ca.pem")),
      requestCert: true,
      rejectUnauthorized: false,
    },
    (request, response) => {
      const peer = request.socket.getPeerCertificate();
      response.end(request.socket.authorized ? `secure for ${peer.subject.CN}` : "secure");
    },
  );
  await new Promise((resolve) => https.listen(0, "127.0.0.1", resolve));
  const { page, close } = await session(browser, { environment: { VANTREL_DIALOG_ANSWERS: file("answers") } });
  try {
    await urlField(page).fill(`https://127.0.0.1:${https.address().port}/`);
    await page.getByRole("button", { name: "Options", exact: true }).click();
    await visible(
      page.getByText("Trust a PEM CA only for this HTTPS origin and space until quit.", { exact: false }),
    ).waitFor();
    await button(page, "Choose development CA…").click();
    await button(page, "Remove local CA").waitFor();
    await visible(page.getByText(/^Local CA active for /)).waitFor();
    await send(page);
    await visible(page.getByText("secure", { exact: true })).waitFor();

    await button(page, "Choose client certificate…").click();
    await visible(
      page.getByText(`Sends CN=e2e client for https://127.0.0.1:${https.address().port} when the server asks.`),
    ).waitFor();
    await send(page);
    await visible(page.getByText("secure for e2e client")).waitFor();
  } finally {
    https.close();
    await close();
    rmSync(folder, { recursive: true, force: true });
  }
});

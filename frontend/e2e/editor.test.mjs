// The request editor in Chromium against the real program and a local server.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer as createHttp2Server } from "node:http2";
import { after, before, test } from "node:test";
import { answerJson, button, openBrowser, readBody, session, startServer, urlField, visible } from "./harness.mjs";

let browser;
let server;
let origin;
const seen = [];

before(async () => {
  browser = await openBrowser();
  server = await startServer(async (request, response) => {
    const body = await readBody(request);
    seen.push({ method: request.method, url: request.url, headers: request.headers, body });
    if (request.url.startsWith("/digest") && !request.headers.authorization) {
      response.writeHead(401, { "WWW-Authenticate": 'Digest realm="e2e", nonce="n1", qop="auth"' });
      return response.end();
    }
    if (request.url.startsWith("/digest") && !digestAnswers(request, "alice", "pa:ss")) {
      response.writeHead(403);
      return response.end();
    }
    answerJson(request, response, { ok: true, path: request.url }, 4000);
  });
  origin = server.origin;
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const field = (page, label) => visible(page.getByLabel(label, { exact: true }));
// Whether a Digest answer to the challenge above was made with this password.
function digestAnswers(request, user, password) {
  const md5 = (text) => createHash("md5").update(text).digest("hex");
  const fields = Object.fromEntries(
    [...request.headers.authorization.matchAll(/(\w+)=(?:"([^"]*)"|([^,]*))/g)].map((m) => [m[1], m[2] ?? m[3]]),
  );
  const first = md5(`${user}:e2e:${password}`);
  const second = md5(`${request.method}:${fields.uri}`);
  return fields.response === md5(`${first}:${fields.nonce}:${fields.nc}:${fields.cnonce}:${fields.qop}:${second}`);
}
const statusText = (page) => visible(page.locator(".status-code")).innerText();
async function requestsTo(path, count = 1) {
  for (let attempt = 0; attempt < 100 && seen.filter((r) => r.url.startsWith(path)).length < count; attempt++) {
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  return seen.filter((r) => r.url.startsWith(path));
}

test("a request with path parameters, query rows, headers and a JSON body is sent as composed", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/compose/{id}/:part?page=1&off=x#frag`);
    await button(page, "Params").click();
    await field(page, "Path id").fill("42");
    await field(page, "Path part").fill("items");
    await field(page, "Enable Query 2").uncheck();
    // A space typed into a value is stored encoded.
    await field(page, "Query 3 name").fill("q");
    await field(page, "Query 3 value").fill("two words");
    assert.equal(await urlField(page).inputValue(), `${origin}/compose/{id}/:part?page=1&q=two%20words#frag`);

    await button(page, "Headers").click();
    await field(page, "Header 1 name").fill("X-Trace");
    await field(page, "Header 1 value").fill("t1");
    await button(page, "Add row").click();
    await field(page, "Header 2 value").fill("never");
    // Typing into an added row switches it on.
    assert.equal(await field(page, "Enable Header 2").isChecked(), true);
    await field(page, "Enable Header 2").uncheck();

    await button(page, "Body").click();
    await field(page, "Body type").selectOption("json");
    await visible(page.getByLabel("Request body")).fill('{"name":"Ada","tags":[1,2E3]}');
    await button(page, "Format").click();
    assert.match(await visible(page.getByLabel("Request body")).innerText(), /"tags": \[\n\s+1,\n\s+2E3\n\s+\]/);
    // A body on an untouched GET makes it a POST.
    assert.equal(await field(page, "Method").inputValue(), "POST");

    await button(page, "Send").click();
    const [sent] = await requestsTo("/compose");
    assert.equal(sent.method, "POST");
    assert.equal(sent.url, "/compose/42/items?page=1&q=two%20words");
    assert.equal(sent.headers["x-trace"], "t1");
    assert.ok(!Object.values(sent.headers).includes("never"));
    assert.deepEqual(JSON.parse(sent.body), { name: "Ada", tags: [1, 2000] });
    await visible(page.getByText('"path": "/compose/42/items')).waitFor();
    assert.match(await statusText(page), /^200/);

    // The preview shows the same request without sending it.
    await button(page, "Preview").click();
    await visible(
      page.getByText("Resolved request · common credential headers and query keys masked · file contents excluded"),
    ).waitFor();
    const preview = visible(page.getByLabel("Request preview"));
    await preview.getByText("X-Trace: t1").waitFor();
    assert.match(await preview.innerText(), new RegExp(`^POST ${origin}/compose/42/items\\?page=1&q=two%20words\n`));
    assert.equal((await requestsTo("/compose")).length, 1);

    // The switched-off row keeps its place.
    await button(page, "Params").click();
    assert.equal(await field(page, "Query 2 name").inputValue(), "off");
    assert.equal(await field(page, "Enable Query 2").isChecked(), false);
  } finally {
    await close();
  }
});

test("a slow send can be cancelled, and its late answer is dropped", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/slow`);
    await urlField(page).press("Enter");
    await button(page, "Cancel").click();
    await visible(page.getByText("Request cancelled")).waitFor();
    await button(page, "Send").waitFor();
    // Escape cancels as well.
    await urlField(page).fill(`${origin}/slow/second`);
    await button(page, "Send").click();
    await button(page, "Cancel").waitFor();
    await page.keyboard.press("Escape");
    await visible(page.getByText("Request cancelled")).waitFor();
    await new Promise((resolve) => setTimeout(resolve, 4500));
    assert.equal(await visible(page.locator(".status-bar")).count(), 0);
    await visible(page.getByText("Request cancelled")).waitFor();
  } finally {
    await close();
  }
});

test("a send and its cancel go out at once while six slow sends run", async () => {
  const arrived = [];
  const abandoned = [];
  const slow = await startServer((request, response) => {
    arrived.push(request.url);
    response.on("close", () => response.writableEnded || abandoned.push(request.url));
    setTimeout(() => response.destroyed || response.end("late"), 8000);
  });
  const { page, close } = await session(browser);
  const until = async (holds, what) => {
    for (let waited = 0; !holds(); waited += 20) {
      if (waited > 3000) throw new Error(`${what} did not happen`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  try {
    for (let n = 1; n <= 7; n++) {
      // New tabs by the button: the keys wait while the tab in view is sending.
      if (n > 1) await page.getByTitle("New tab", { exact: true }).click();
      await urlField(page).fill(`${slow.origin}/slow-${n}`);
      await page.keyboard.press("Control+Enter");
    }
    // Over one connection per host limit the seventh would wait for the first six.
    await until(() => arrived.length === 7, "the seventh send");
    await page.keyboard.press("Escape");
    await visible(page.getByText("Request cancelled")).waitFor();
    await until(() => abandoned.includes("/slow-7"), "the cancel");
    assert.deepEqual(abandoned, ["/slow-7"]);
  } finally {
    await close();
    await slow.close();
  }
});

test("saving under a path typed with blanks, replacing, duplicating and moving", async () => {
  const { page, program, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/saved`);
    await button(page, "Save").click();
    const dialog = page.getByRole("dialog", { name: "Save request" });
    await dialog.getByLabel("Request path").fill("  Team / Users  / List ");
    await dialog.getByRole("button", { name: "Save" }).click();
    await visible(page.locator(".top-title", { hasText: "Team/Users/List" })).waitFor();
    const library = (await program.call("Library")).value;
    assert.deepEqual(
      library.map((request) => request.Name),
      ["Team/Users/List"],
    );
    assert.equal(await visible(page.getByLabel("Unsaved changes")).count(), 0);

    // Saving again over the same path replaces it.
    await button(page, "Save").click();
    await page.getByRole("dialog", { name: "Save request" }).getByRole("button", { name: "Replace" }).waitFor();
    await page.keyboard.press("Escape");

    // Duplicating to a path that is taken is refused.
    await field(page, "Request actions").selectOption("Duplicate");
    const duplicate = page.getByRole("dialog", { name: "Duplicate request" });
    assert.equal(await duplicate.getByLabel("Request path").inputValue(), "Team/Users/List copy");
    await duplicate.getByLabel("Request path").fill("Team/Users/List");
    assert.equal(await duplicate.getByRole("button", { name: "Duplicate" }).isDisabled(), true);
    await duplicate.getByLabel("Request path").fill("Team/Users/Copy");
    await duplicate.getByRole("button", { name: "Duplicate" }).click();
    await page.getByRole("tab", { name: "Copy" }).waitFor();

    await page.getByRole("tab", { name: "List" }).click();
    await field(page, "Request actions").selectOption("Move");
    const move = page.getByRole("dialog", { name: "Move or rename saved request" });
    await move.getByLabel("Request path").fill("Archive / Old");
    await move.getByRole("button", { name: "Move" }).click();
    await visible(page.locator(".top-title", { hasText: "Archive/Old" })).waitFor();
    const names = (await program.call("Library")).value.map((request) => request.Name).sort();
    assert.deepEqual(names, ["Archive/Old", "Team/Users/Copy"]);

    await field(page, "Request actions").selectOption("Clear tabs");
    await page
      .getByRole("dialog", { name: "Close all tabs and discard unsaved changes in this space?" })
      .getByRole("button", { name: "Clear tabs" })
      .click();
    assert.deepEqual(await page.getByRole("tab").allInnerTexts(), ["Untitled"]);
  } finally {
    await close();
  }
});

test("a production environment asks before writes and sends exactly once", async () => {
  const { page, program, close } = await session(browser);
  try {
    assert.deepEqual(await program.call("SaveEnvironment", [{ Name: "prod", Values: { base: origin } }]), {
      value: null,
    });
    await page.reload();
    const environment = field(page, "Environment");
    await environment.locator("option", { hasText: "● prod" }).waitFor({ state: "attached" });
    await environment.selectOption("prod");
    assert.equal(await environment.getAttribute("title"), "Production · writes require confirmation");

    // Reads go straight out.
    await field(page, "Method").fill("GET");
    // The one variable that starts with the typed name completes with Tab.
    await urlField(page).fill("{{ BA");
    await urlField(page).press("Tab");
    assert.equal(await urlField(page).inputValue(), "{{base}}");
    await urlField(page).pressSequentially("/prod-read");
    await button(page, "Send").click();
    assert.equal((await requestsTo("/prod-read")).length, 1);
    // The body editor offers the environment's variables after "{{".
    await visible(page.getByLabel("Request body")).click();
    await page.keyboard.type("{{b");
    await page.getByRole("option", { name: "{{base}}" }).click();
    assert.equal(await visible(page.getByLabel("Request body")).innerText(), "{{base}}");

    await field(page, "Method").fill("POST");
    await urlField(page).fill("{{base}}/prod-write");
    await button(page, "Send").click();
    const confirm = page.getByRole("dialog", { name: "Send POST to production environment prod?" });
    await confirm.getByRole("button", { name: "Send once" }).click();
    await visible(page.getByText('"path": "/prod-write"')).waitFor();
    assert.equal((await requestsTo("/prod-write")).length, 1);
  } finally {
    await close();
  }
});

test("the timeout is checked before sending, and a typed URL clears a bearer token", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/timeout`);
    await button(page, "Options").click();
    for (const typed of ["3601", "2.5"]) {
      await field(page, "Timeout in seconds").fill(typed);
      await button(page, "Body").click();
      await button(page, "Send").click();
      await visible(page.getByText("Choose a whole number from 1 to 3600 seconds.")).waitFor();
      assert.equal(await button(page, "Options").getAttribute("aria-pressed"), "true");
    }
    assert.equal(seen.filter((r) => r.url === "/timeout").length, 0);
    await field(page, "Timeout in seconds").fill("");

    await button(page, "Auth").click();
    await field(page, "Credential").fill("secret-token");
    assert.equal(await button(page, "Auth").getAttribute("data-marked"), "true");
    await urlField(page).press("End");
    await urlField(page).pressSequentially("x");
    assert.equal(await field(page, "Credential").inputValue(), "");

    // A token kept in the keychain replaces the typed one.
    await field(page, "Credential").fill("kept-token");
    await button(page, "Save to Keychain").click();
    await page
      .getByRole("dialog", { name: "Save or replace this origin’s Keychain token?" })
      .getByRole("button", { name: "Store" })
      .click();
    await visible(page.getByText("Saved to Keychain")).waitFor();
    assert.equal(await field(page, "Authentication").inputValue(), "keychain");
    await button(page, "Send").click();
    const [sent] = await requestsTo("/timeoutx");
    assert.equal(sent.headers.authorization, "Bearer kept-token");
  } finally {
    await close();
  }
});

test("Digest and AWS signatures are made from the fields of the Auth section", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/digest`);
    await button(page, "Auth").click();
    await field(page, "Authentication").selectOption("Digest");
    await field(page, "Username").fill("alice");
    await field(page, "Credential").fill("pa:ss");
    await button(page, "Send").click();
    const [challenged, answered] = await requestsTo("/digest", 2);
    assert.equal(challenged.headers.authorization, undefined);
    assert.match(answered.headers.authorization, /^Digest username="alice", realm="e2e", nonce="n1", /);
    assert.ok(!answered.headers.authorization.includes("pa:ss"));
    assert.match(await statusText(page), /^200/);

    // Kept in the Keychain, the password answers later challenges with the field empty.
    await button(page, "Save to Keychain").click();
    await visible(page.getByText("Saved to Keychain")).waitFor();
    assert.equal(await field(page, "Credential").inputValue(), "");
    await button(page, "Send").click();
    await requestsTo("/digest", 4);
    await visible(page.locator(".status-code", { hasText: "200" })).waitFor();
    await button(page, "Remove saved secret").click();
    await visible(page.getByText("Removed from Keychain")).waitFor();
    await button(page, "Send").click();
    await visible(page.locator(".status-code", { hasText: "403" })).waitFor();

    await urlField(page).fill(`${origin}/aws?b=2&a=1`);
    await field(page, "Authentication").selectOption("AWS Signature v4");
    await field(page, "Access key ID").fill("AKIDEXAMPLE");
    await field(page, "Credential").fill("secret-key");
    await field(page, "Session token").fill("session-token");
    await field(page, "Region").fill("eu-west-1");
    await field(page, "Service").fill("execute-api");
    await button(page, "Preview").click();
    const preview = visible(page.getByLabel("Request preview"));
    await preview.getByText("X-Amz-Security-Token: REDACTED").waitFor();
    assert.match(await preview.innerText(), /\nAuthorization: REDACTED\n/);
    assert.ok(!(await preview.innerText()).includes("session-token"));
    await button(page, "Send").click();
    const [signed] = await requestsTo("/aws");
    assert.equal(signed.url, "/aws?a=1&b=2");
    assert.match(
      signed.headers.authorization,
      /^AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE\/\d{8}\/eu-west-1\/execute-api\/aws4_request, SignedHeaders=host;x-amz-date;x-amz-security-token, Signature=[0-9a-f]{64}$/,
    );
    assert.equal(signed.headers["x-amz-security-token"], "session-token");
  } finally {
    await close();
  }
});

test("HTTP/2 with prior knowledge is chosen in Options, saved, and shown in the status bar", async () => {
  // A clear-text HTTP/2 server: it answers only a client that speaks HTTP/2 at once.
  const h2c = createHttp2Server((request, response) => response.end("over h2c"));
  await new Promise((resolve) => h2c.listen(0, "127.0.0.1", resolve));
  const { page, program, close } = await session(browser);
  try {
    await urlField(page).fill(`http://127.0.0.1:${h2c.address().port}/h2`);
    await button(page, "Options").click();
    await field(page, "HTTP version").selectOption("HTTP/2 with prior knowledge");
    assert.equal(await button(page, "Options").getAttribute("data-marked"), "true");
    await button(page, "Send").click();
    await visible(page.getByText("over h2c")).waitFor();
    await visible(page.locator(".status-bar", { hasText: "HTTP/2" })).waitFor();

    await button(page, "Save").click();
    const dialog = page.getByRole("dialog", { name: "Save request" });
    await dialog.getByLabel("Request path").fill("Versions/Prior");
    await dialog.getByRole("button", { name: "Save" }).click();
    await visible(page.locator(".top-title", { hasText: "Versions/Prior" })).waitFor();
    const [saved] = (await program.call("Library")).value.filter((r) => r.Name === "Versions/Prior");
    assert.equal(saved.HTTPVersion, "2-prior-knowledge");

    // Back to automatic: the member is left out again.
    await field(page, "HTTP version").selectOption("Automatic (HTTP/2 through ALPN)");
    await button(page, "Save").click();
    await page.getByRole("dialog", { name: "Save request" }).getByRole("button", { name: "Replace" }).click();
    await visible(page.getByLabel("Unsaved changes")).waitFor({ state: "detached" });
    const [automatic] = (await program.call("Library")).value.filter((r) => r.Name === "Versions/Prior");
    assert.equal("HTTPVersion" in automatic, false);
  } finally {
    await close();
    h2c.close();
  }
});

test("a manual proxy chosen in Options carries the space's sends until it is switched off", async () => {
  const proxied = [];
  const proxy = await startServer((request, response) => {
    proxied.push(request.url);
    response.end("via proxy");
  });
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/via`);
    await button(page, "Options").click();
    await field(page, "Proxy").selectOption("Manual proxy");
    await field(page, "Proxy URL").fill(proxy.origin);
    await button(page, "Save proxy").click();
    await visible(page.getByText("Proxy saved for this space")).waitFor();
    await button(page, "Send").click();
    await visible(page.getByText("via proxy")).waitFor();
    assert.deepEqual(proxied, [`${origin}/via`]);

    await field(page, "Proxy").selectOption("No proxy");
    await button(page, "Save proxy").click();
    await visible(page.getByText("Proxy saved for this space")).waitFor();
    await button(page, "Send").click();
    await visible(page.getByText('"path": "/via"')).waitFor();
    assert.equal(proxied.length, 1);
  } finally {
    await close();
    await proxy.close();
  }
});

test("a private tab offers neither Save nor actions and still sends", async () => {
  const { page, close } = await session(browser);
  try {
    await page.getByRole("button", { name: "New private tab" }).click();
    assert.equal(await button(page, "Save").isDisabled(), true);
    assert.equal(await field(page, "Request actions").isDisabled(), true);
    await urlField(page).fill(`${origin}/private`);
    await page.keyboard.press("Control+s");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.keyboard.press("Control+Enter");
    await visible(page.getByText('"path": "/private"')).waitFor();
  } finally {
    await close();
  }
});

test("body modes keep each other's drafts, and a failed file choice shows on its button", async () => {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${origin}/form`);
    await visible(page.getByLabel("Request body")).fill("kept text");
    await field(page, "Method").fill("PUT");
    await field(page, "Body type").selectOption("form");
    await button(page, "Add field").click();
    await field(page, "Field 1 name").fill("a");
    await field(page, "Field 1 value").fill("1 2");
    await button(page, "Add field").click();
    await field(page, "Field 2 name").fill("off");
    await field(page, "Enable field 2").uncheck();
    await button(page, "Send").click();
    const [sent] = await requestsTo("/form");
    assert.equal(sent.method, "PUT");
    assert.equal(sent.body, "a=1+2");
    assert.match(sent.headers["content-type"], /^application\/x-www-form-urlencoded/);

    await field(page, "Body type").selectOption("multipart");
    await button(page, "Add file").click();
    // Without a display the service cannot show its file dialog.
    await button(page, "Choose file").click();
    await visible(page.getByRole("button", { name: /^Error: File dialogs need a display/ })).waitFor();

    await field(page, "Body type").selectOption("none");
    await visible(
      page.getByText("This request will be sent without a body. Other body drafts are retained."),
    ).waitFor();
    assert.equal(await button(page, "Body").getAttribute("data-marked"), "false");
    await field(page, "Body type").selectOption("form");
    assert.equal(await field(page, "Field 1 value").inputValue(), "1 2");
    await field(page, "Body type").selectOption("text");
    assert.equal(await visible(page.getByLabel("Request body")).innerText(), "kept text");
  } finally {
    await close();
  }
});

test("shortcuts open, close and fill tabs", async () => {
  const { page, close } = await session(browser);
  try {
    await page.keyboard.press("Control+t");
    assert.equal(await page.getByRole("tab").count(), 2);
    await urlField(page).fill(`${origin}/keys`);
    await page.keyboard.press("Control+l");
    assert.equal(
      await urlField(page).evaluate((input) => input.selectionEnd - input.selectionStart),
      `${origin}/keys`.length,
    );
    // Closing an unsaved tab asks first; Escape keeps it.
    await page.keyboard.press("Control+w");
    await page.getByRole("dialog", { name: "Discard unsaved changes?" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.keyboard.press("Control+Shift+E");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Environment");
    await page.keyboard.press("Control+Shift+N");
    assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Private");
    await page.keyboard.press("Control+w");
    assert.deepEqual(await page.getByRole("tab").allInnerTexts(), ["Untitled", "keys"]);
  } finally {
    await close();
  }
});

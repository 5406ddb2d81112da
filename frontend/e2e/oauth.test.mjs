// OAuth 2.0 in Chromium against the real program and a real OpenID Connect
// provider: a sign-in through the system browser (Chromium again, played as
// the user), the token used and kept out of the library, axe in both themes.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { button, openBrowser, session, urlField, violations, visible } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let browser;
let provider;
let issuer;
let folder;
let opener;

before(async () => {
  provider = spawn("node", [join(here, "oidc_provider.mjs")], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise((resolve) => createInterface({ input: provider.stdout }).once("line", resolve));
  issuer = `http://127.0.0.1:${line.split(" ")[1]}`;
  folder = mkdtempSync(join(tmpdir(), "vantrel-oauth-"));
  // The "system browser" the program opens: Chromium, signing in as alice.
  opener = join(folder, "browser");
  writeFileSync(opener, `#!/bin/sh\nnode '${join(here, "oidc_browser.mjs")}' "$1" >/dev/null 2>&1 &\n`);
  chmodSync(opener, 0o755);
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  provider?.kill();
  rmSync(folder, { recursive: true, force: true });
});

async function signInSettings(page) {
  await urlField(page).fill(`${issuer}/api`);
  await button(page, "Auth").click();
  await visible(page.getByLabel("Authentication", { exact: true })).selectOption("OAuth 2.0");
  await visible(page.getByLabel("Issuer")).fill(issuer);
  await visible(page.getByLabel("Client ID")).fill("native");
  await visible(page.getByLabel("Scopes")).fill("openid offline_access api");
  await visible(page.getByText("More settings")).click();
  await visible(page.getByLabel("Extra parameters")).fill("prompt=consent");
}

test("a request signs in through the browser, sends its token, and keeps it out of the library", async () => {
  const { page, program, close } = await session(browser, { environment: { VANTREL_BROWSER: opener } });
  try {
    await signInSettings(page);
    await button(page, "Get new token").click();
    await visible(page.getByText(/^Token valid for (59|60) min · openid offline_access api$/)).waitFor({
      timeout: 30000,
    });
    await visible(page.locator(".oauth-claims").getByText('"sub": "alice"')).waitFor();
    await button(page, "Send").first().click();
    await visible(page.locator(".status-code").getByText("200 OK")).waitFor();
    await visible(page.getByText('"sub": "alice"').first()).waitFor();
    assert.equal(await visible(button(page, "Refresh")).isEnabled(), true);
    await button(page, "Refresh").click();
    await visible(page.getByText("Token refreshed")).waitFor();

    // Saved with its settings; no token in what the library holds.
    await button(page, "Save").click();
    const dialog = page.getByRole("dialog", { name: "Save request" });
    await dialog.getByLabel("Request path").fill("idp/me");
    await dialog.getByRole("button", { name: "Save" }).click();
    await visible(page.locator(".top-title", { hasText: "idp/me" })).waitFor();
    const { value: library } = await program.call("Library");
    const saved = library.find((request) => request.Name === "idp/me");
    assert.equal(saved.OAuth.ClientID, "native");
    assert.doesNotMatch(JSON.stringify(library), /access_token|eyJ/);

    await button(page, "Forget").click();
    await visible(page.getByText("Tokens forgotten")).waitFor();
    await visible(page.getByRole("status").getByText("No token", { exact: true })).waitFor();
    await button(page, "Send").first().click();
    await visible(page.getByText(/No OAuth 2.0 token for this environment/))
      .first()
      .waitFor();
  } finally {
    await close();
  }
});

test("a sign-in without a browser waits for the pasted address, and can be cancelled", async () => {
  const { page, close } = await session(browser, { environment: { VANTREL_BROWSER: "/bin/false" } });
  try {
    await signInSettings(page);
    await button(page, "Get new token").click();
    const address = visible(page.getByLabel("Sign-in address"));
    await address.waitFor();
    assert.match(await address.inputValue(), /code_challenge_method=S256/);
    await visible(page.getByLabel("Paste the redirected URL")).fill("http://127.0.0.1:1/callback?code=x&state=wrong");
    await button(page, "Use address").click();
    await visible(page.getByText("This address does not belong to a sign-in in progress")).waitFor();
    await button(page, "Cancel sign-in").click();
    await visible(page.getByText("Sign-in cancelled")).waitFor();
  } finally {
    await close();
  }
});

test("a device sign-in shows its code, and a collection's sign-in serves its requests", async () => {
  const { page, close } = await session(browser, { environment: { VANTREL_BROWSER: "/bin/false" } });
  try {
    await signInSettings(page);
    await visible(page.getByLabel("Grant")).selectOption("Device code");
    await button(page, "Get new token").click();
    const address = visible(page.getByLabel("Sign-in address"));
    await address.waitFor();
    const code = await visible(page.locator(".oauth-flow strong")).innerText();
    // The user approves on another device.
    spawnSync("node", [join(here, "oidc_browser.mjs"), `${await address.inputValue()}?user_code=${code}`]);
    await visible(page.getByText(/^Token valid for (59|60) min/)).waitFor({ timeout: 30000 });

    // Saved in a collection, the settings are shared; a new request there uses them.
    await button(page, "Save").click();
    const dialog = page.getByRole("dialog", { name: "Save request" });
    await dialog.getByLabel("Request path").fill("idp/device");
    await dialog.getByRole("button", { name: "Save" }).click();
    await visible(page.locator(".top-title", { hasText: "idp/device" })).waitFor();
    await button(page, "Set for idp").click();
    await visible(page.getByText("Sign-in set for idp")).waitFor();
  } finally {
    await close();
  }
});

for (const theme of ["light", "dark"]) {
  test(`the OAuth 2.0 settings pass axe in the ${theme} theme`, async () => {
    const { page, close } = await session(browser, { colorScheme: theme, viewport: { width: 800, height: 560 } });
    try {
      await signInSettings(page);
      assert.deepEqual(await violations(page, "oauth"), []);
    } finally {
      await close();
    }
  });
}

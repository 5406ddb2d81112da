// Plays the user in the system browser for the sign-in tests: opens the
// address in Chromium, signs in to the test provider's login page as
// "alice", agrees to its consent page (or confirms a device code) and
// stops once the provider has sent the browser on.
//
//   node oidc_browser.mjs URL
import { openBrowser } from "./harness.mjs";

const browser = await openBrowser();
try {
  const page = await browser.newPage();
  // Where the provider sent the browser, even if nothing answers there.
  let redirect = "";
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/callback") redirect = request.url();
  });
  await page.goto(process.argv[2]);
  for (let step = 0; step < 8; step += 1) {
    await page.waitForLoadState();
    if (redirect || (await page.getByText("Sign-in Success").count()) > 0) break;
    const login = page.locator('input[name="login"]');
    if ((await login.count()) > 0) {
      await login.fill("alice");
      await page.locator('input[name="password"]').fill("secret");
    }
    const submit = page.locator('button[type="submit"], button[autofocus]').first();
    if ((await submit.count()) === 0) break;
    await Promise.all([page.waitForNavigation().catch(() => {}), submit.click()]);
    if (redirect) break;
  }
  process.stdout.write(`${redirect || page.url()}\n`);
} finally {
  await browser.close();
}

// Checks over a large answer, in headless Chromium against the real program:
// a request with three checks (status, JSONPath over the whole body and a
// count of its matches) is sent from the page for 100 MB of JSON, and its
// Checks view shown. The longest page task from the click to the
// outcomes on screen is held against 100 ms; the answer's time against the
// same send without checks, interleaved round by round.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/checks.mjs
import {
  button,
  openBrowser,
  session,
  startServer,
  urlField,
  visible,
} from "../../frontend/e2e/harness.mjs";
import { median, ms, watchTasks } from "./measure.mjs";

const RUNS = Number(process.env.RUNS ?? 3);
const COUNT = 50_000;
const text = "lorem ipsum dolor sit amet ".repeat(72);
const pieces = [];
for (let i = 0; i < COUNT; i += 10_000) {
  const part = [];
  for (let n = i; n < Math.min(COUNT, i + 10_000); n++)
    part.push(JSON.stringify({ id: n, name: `item ${n}`, text }));
  pieces.push(Buffer.from((i === 0 ? "[" : ",") + part.join(",")));
}
pieces.push(Buffer.from("]"));
const size = pieces.reduce((total, piece) => total + piece.length, 0);
const server = await startServer(async (request, response) => {
  response.writeHead(200, {
    "Content-Type": "application/json",
    "Content-Length": size,
  });
  for (const piece of pieces) {
    if (!response.write(piece))
      await new Promise((resolve) => response.once("drain", resolve));
  }
  response.end();
});

const Checks = [
  { Source: "status", Predicate: "equals", Value: "200" },
  {
    Source: "jsonpath",
    Argument: "$[49999].name",
    Predicate: "equals",
    Value: "item 49999",
  },
  {
    Source: "jsonpath",
    Argument: "$..id",
    Predicate: "count",
    Value: String(COUNT),
  },
];

const browser = await openBrowser();
try {
  const { page, close } = await session(browser);
  try {
    const url = `${server.origin}/large`;
    // Two tabs: the request as it is, and the same with its checks, added
    // in the Checks section as a user adds them.
    await urlField(page).fill(url);
    await button(page, "New tab").click();
    await urlField(page).fill(url);
    await visible(
      page
        .getByLabel("Request sections")
        .getByRole("button", { name: "Checks" }),
    ).click();
    for (const [index, check] of Checks.entries()) {
      const label = `Check ${index + 1}`;
      await button(page, "Add check").click();
      await visible(page.getByLabel(`${label} source`)).selectOption(
        check.Source,
      );
      if (check.Argument)
        await visible(page.getByLabel(`${label} argument`)).fill(
          check.Argument,
        );
      await visible(page.getByLabel(`${label} predicate`)).selectOption(
        check.Predicate,
      );
      await visible(page.getByLabel(`${label} value`)).fill(check.Value);
    }
    await page.evaluate(watchTasks);
    const times = { plain: [], checked: [] };
    const tabs = page.getByRole("tab");
    for (let run = 0; run < RUNS; run++) {
      for (const [index, name] of ["plain", "checked"].entries()) {
        await tabs.nth(index).click();
        const start = Date.now();
        await button(page, "Send").click();
        // Sending shows Cancel in its place until the answer is in.
        await button(page, "Cancel")
          .waitFor({ timeout: 5_000 })
          .catch(() => undefined);
        await button(page, "Send").waitFor({ timeout: 120_000 });
        times[name].push(Date.now() - start);
      }
    }
    await visible(page.locator(".status-bar").getByText("200 OK")).waitFor();
    await visible(
      page
        .getByLabel("Response views")
        .getByRole("button", { name: "Checks", exact: true }),
    ).click();
    const outcomes = await visible(
      page.getByLabel("Check outcomes"),
    ).innerText();
    if (!outcomes.includes(`count ${COUNT}`) || outcomes.includes("failed"))
      throw new Error(`unexpected outcomes: ${outcomes}`);
    const longest = await page.evaluate(() => window.longest);
    const ratio = median(times.checked.map((time, n) => time / times.plain[n]));
    console.log(
      `${(size / 1e6).toFixed(0)} MB of JSON, three checks, from the page (goal):`,
    );
    console.log(
      `  longest page task, send to outcomes shown  ${ms(longest)} (< 100 ms)`,
    );
    console.log(
      `  answer with checks ${ms(median(times.checked))}, without ${ms(median(times.plain))}: ${ratio.toFixed(2)}x`,
    );
  } finally {
    await close();
  }
} finally {
  await browser.close();
  await server.close();
}

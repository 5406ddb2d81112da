// A Server-Sent Events stream of 10,000 events a second, shown from the page
// in headless Chromium against the real program while it arrives: the
// longest page task while 5 s of it come (goal: none over 50 ms), how many
// events the page had when Stop was pressed against how many the server
// had sent, and the time from Stop to the answer (its first 2 MiB in
// Pretty) on screen.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/stream.mjs
import {
  button,
  openBrowser,
  session,
  startServer,
  urlField,
  visible,
} from "../../frontend/e2e/harness.mjs";
import { ms, watchTasks } from "./measure.mjs";

const RATE = 10_000;
const SECONDS = 5;
let sent = 0;
const server = await startServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  // A batch every 10 ms: RATE events a second, as LLM APIs stream tokens.
  const timer = setInterval(() => {
    let batch = "";
    for (let n = 0; n < RATE / 100; n++)
      batch += `id: ${sent}\ndata: {"token": "word ${sent++}"}\n\n`;
    response.write(batch);
  }, 10);
  response.on("close", () => clearInterval(timer));
});

const browser = await openBrowser();
try {
  const { page, close } = await session(browser);
  try {
    await urlField(page).fill(`${server.origin}/stream`);
    await page.evaluate(watchTasks);
    await button(page, "Send").click();
    const status = visible(page.locator(".live-events [role=status]"));
    await status.waitFor();
    await page.waitForTimeout(SECONDS * 1000);
    const shown = Number(
      (await status.innerText()).split(" ")[0].replaceAll(",", ""),
    );
    const atStop = sent;
    const [arriving, gap] = await page.evaluate(() => [
      window.longest,
      window.gap,
    ]);
    const stopped = Date.now();
    await button(page, "Stop").click();
    await visible(page.locator(".status-code")).waitFor({ timeout: 60_000 });
    const answered = Date.now() - stopped;
    const longest = await page.evaluate(() => window.longest);
    console.log(
      `An event stream of ${RATE.toLocaleString("en-US")} events a second, from the page (goal):`,
    );
    console.log(
      `  longest page task while it arrives  ${ms(arriving)} (< 50 ms); longest gap between frames ${ms(gap)}`,
    );
    console.log(
      `  events on the page at Stop          ${shown.toLocaleString("en-US")} of ${atStop.toLocaleString("en-US")} sent`,
    );
    console.log(
      `  Stop to the answer on screen        ${ms(answered)}; longest task with it ${ms(longest)}`,
    );
  } finally {
    await close();
  }
} finally {
  await browser.close();
  await server.close();
}

// The bridge from the page in headless Chromium against the real program,
// over its two transports side by side: the page's WebSocket and POST. 100
// concurrent Execute calls to a server that answers after one second, until
// all have answered; and a cancel sent while 20 slow calls run, until its
// call has answered. Median of 5 runs.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/bridge.mjs
import { median, ms } from "./measure.mjs";
import {
  openBrowser,
  session,
  startServer,
} from "../../frontend/e2e/harness.mjs";

const RUNS = 5;

const server = await startServer((request, response) => {
  const delay = Number(
    new URL(request.url, "http://x").searchParams.get("ms") ?? "1000",
  );
  const timer = setTimeout(() => response.end("ok"), delay);
  response.on("close", () => clearTimeout(timer));
});

// Runs in the page: calls made the way the page makes them, over `transport`.
async function measure({ transport, origin, count, slow }) {
  const token = sessionStorage.getItem("vantrel.token");
  const execute = (id, url) => ({
    id,
    method: "Execute",
    args: [
      { Method: "GET", URL: url },
      { Name: "", Values: {} },
      { Mode: "none", Name: "", Secret: "" },
    ],
  });
  let socket = null;
  const waiting = new Map();
  if (transport === "socket") {
    socket = await new Promise((resolve, reject) => {
      const opened = new WebSocket(`ws://${location.host}/bridge/socket`, [
        "vantrel",
        token,
      ]);
      opened.onopen = () => resolve(opened);
      opened.onerror = reject;
    });
    socket.onmessage = ({ data }) => {
      const id = data.slice(0, data.indexOf("\n")).split(" ")[1];
      waiting.get(id)?.(data.slice(data.indexOf("\n") + 1));
    };
  }
  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      headers: { "X-Vantrel-Token": token },
      body: JSON.stringify(body),
    });
  const call = (body) =>
    socket
      ? new Promise((resolve) => {
          waiting.set(body.id, resolve);
          socket.send(`call ${body.id}\n${JSON.stringify(body)}`);
        })
      : post("/bridge/call", body).then((answer) => answer.text());
  const cancel = (id) =>
    socket
      ? socket.send(`cancel ${id}\n${JSON.stringify({ id })}`)
      : post("/bridge/cancel", { id });

  const start = performance.now();
  const all = Array.from({ length: count }, (_, n) =>
    call(execute(`c${n}`, `${origin}/?ms=1000&n=${n}`)),
  );
  await Promise.all(all);
  const concurrent = performance.now() - start;

  const running = Array.from({ length: slow }, (_, n) =>
    call(execute(`s${n}`, `${origin}/?ms=5000&s=${n}`)),
  );
  const target = call(execute("target", `${origin}/?ms=5000&target`));
  await new Promise((resolve) => setTimeout(resolve, 200));
  const sent = performance.now();
  cancel("target");
  const answer = await target;
  const cancelled = performance.now() - sent;
  for (let n = 0; n < slow; n++) cancel(`s${n}`);
  await Promise.all(running);
  socket?.close();
  return { concurrent, cancelled, answer };
}

const figures = {
  socket: { concurrent: [], cancelled: [], effective: [] },
  post: { concurrent: [], cancelled: [], effective: [] },
};
const browser = await openBrowser();
try {
  for (let run = 0; run < RUNS; run++) {
    for (const transport of ["socket", "post"]) {
      const { page, close } = await session(browser);
      try {
        const result = await page.evaluate(measure, {
          transport,
          origin: server.origin,
          count: 100,
          slow: 20,
        });
        figures[transport].concurrent.push(result.concurrent);
        figures[transport].cancelled.push(result.cancelled);
        figures[transport].effective.push(
          result.answer.includes("context canceled"),
        );
      } finally {
        await close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`${RUNS} runs`);
console.log("| what | WebSocket | POST | goal |");
console.log("|---|---|---|---|");
console.log(
  `| 100 concurrent calls to a 1 s server, until all answered | ${ms(median(figures.socket.concurrent))} | ${ms(median(figures.post.concurrent))} | < 1500 ms |`,
);
// A cancel that came after its call had answered did not take.
const took = (figure) =>
  `${ms(median(figure.cancelled))}${figure.effective.every(Boolean) ? "" : `, ${figure.effective.filter((e) => !e).length} of ${RUNS} too late to cancel`}`;
console.log(
  `| a cancel while 20 slow calls run, until its call answered | ${took(figures.socket)} | ${took(figures.post)} | < 50 ms, effective |`,
);

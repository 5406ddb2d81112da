// The bridge as the page uses it: calls from a page in headless Chromium to
// the real program over its WebSocket, against the same work done by curl,
// sqlite3 or the back end in-process, side by side in one run; the table at
// the end. The concurrency rows also show POST, the fallback transport.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/bridge.mjs
// Needs curl and sqlite3 on PATH, and BUILD/bench/interchange_bench.
import { execFileSync, spawn } from "node:child_process";
import {
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { Agent, request } from "node:http";
import { connect, createServer as createNetServer } from "node:net";
import { createHash, randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { median, ms, postmanCollection } from "./measure.mjs";
import {
  openBrowser,
  session,
  startServer,
} from "../../frontend/e2e/harness.mjs";

const RUNS = 5;
const MB = 1e6;
const work = mkdtempSync(join(tmpdir(), "vantrel-bench-"));
const build = join(dirname(process.env.VANTREL_PROGRAM ?? "."), "../..");

// Small answers, slow answers (?ms=), large bodies (?bytes=) and 2 MiB of
// JSON or text (?kind=).
const block = Buffer.alloc(1 << 20, "x");
const twoMiB = {
  json: Buffer.from(jsonBody(2 * 1048576)),
  text: Buffer.alloc(2 * 1048576, "lorem ipsum dolor sit amet\n"),
};
const server = await startServer((request, response) => {
  const query = new URL(request.url, "http://x").searchParams;
  if (query.has("kind")) {
    response.setHeader(
      "Content-Type",
      query.get("kind") === "json" ? "application/json" : "text/plain",
    );
    return response.end(twoMiB[query.get("kind")]);
  }
  if (query.has("bytes")) {
    let left = Number(query.get("bytes"));
    response.setHeader("Content-Length", left);
    const more = () => {
      while (left > 0) {
        const part = left >= block.length ? block : block.subarray(0, left);
        left -= part.length;
        if (!response.write(part)) return response.once("drain", more);
      }
      response.end();
    };
    return more();
  }
  if (query.has("ms")) {
    const timer = setTimeout(() => response.end("ok"), Number(query.get("ms")));
    return response.on("close", () => clearTimeout(timer));
  }
  response.end("ok");
});

function jsonBody(size) {
  const items = [];
  let length = 2;
  for (let n = 0; length < size - 200; n++) {
    const item = JSON.stringify({
      id: n,
      name: `Item ${n}`,
      url: `https://api.example.com/items/${n}`,
      tags: ["alpha", "beta"],
      price: n * 1.5,
      active: n % 2 === 0,
    });
    items.push(item);
    length += item.length + 1;
  }
  return `[${items.join(",")}]`;
}

// Runs in the page: window.bench.call(method, args[, id]) over a socket of
// its own, answering with the answer's text, and window.bench.cancel(id).
async function openSocket() {
  const token = sessionStorage.getItem("vantrel.token");
  const socket = await new Promise((resolve, reject) => {
    const opened = new WebSocket(`ws://${location.host}/bridge/socket`, [
      "vantrel",
      token,
    ]);
    opened.onopen = () => resolve(opened);
    opened.onerror = reject;
  });
  const waiting = new Map();
  socket.onmessage = ({ data }) => {
    const id = data.slice(0, data.indexOf("\n")).split(" ")[1];
    waiting.get(id)?.(data.slice(data.indexOf("\n") + 1));
    waiting.delete(id);
  };
  let next = 0;
  window.bench = {
    call(method, args, named) {
      const id = named ?? `b${next++}`;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        socket.send(`call ${id}\n${JSON.stringify({ id, method, args })}`);
      });
    },
    cancel: (id) => socket.send(`cancel ${id}\n${JSON.stringify({ id })}`),
    get: (url) => [
      { Method: "GET", URL: url },
      { Name: "", Values: {} },
      { Mode: "none", Name: "", Secret: "" },
    ],
  };
}

// The same window.bench in this process, over a WebSocket client of its
// own: the program's share of each figure, without the browser's.
async function directClient(origin, token) {
  const socket = connect(Number(new URL(origin).port), "127.0.0.1");
  socket.setNoDelay(true);
  await new Promise((resolve) => socket.once("connect", resolve));
  socket.write(
    `GET /bridge/socket HTTP/1.1\r\nHost: ${new URL(origin).host}\r\nOrigin: ${origin}\r\n` +
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
      `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\n` +
      `Sec-WebSocket-Protocol: vantrel, ${token}\r\n\r\n`,
  );
  const waiting = new Map();
  // What has arrived, joined only once a whole frame is there.
  let chunks = [];
  let total = 0;
  const front = (count) => {
    if (chunks[0].length < count) chunks = [Buffer.concat(chunks, total)];
    return chunks[0];
  };
  const take = (count) => {
    const frame = front(count).subarray(0, count);
    chunks[0] = chunks[0].subarray(count);
    if (chunks[0].length === 0) chunks.shift();
    total -= count;
    return frame;
  };
  let upgraded = false;
  socket.on("data", (data) => {
    chunks.push(data);
    total += data.length;
    if (!upgraded) {
      const end = front(total).indexOf("\r\n\r\n");
      if (end < 0) return;
      upgraded = true;
      take(end + 4);
    }
    while (total >= 2) {
      let size = front(2)[1] & 0x7f;
      const head = size === 126 ? 4 : size === 127 ? 10 : 2;
      if (total < head) return;
      if (size === 126) size = front(4).readUInt16BE(2);
      if (size === 127) size = Number(front(10).readBigUInt64BE(2));
      if (total < head + size) return;
      const text = take(head + size).toString("utf8", head);
      const line = text.indexOf("\n");
      const id = text.slice(0, line).split(" ")[1];
      waiting.get(id)?.(text.slice(line + 1));
      waiting.delete(id);
    }
  });
  // Masked with a zero key, which leaves the payload as it is.
  const send = (text) => {
    const payload = Buffer.from(text);
    const size = payload.length;
    const head =
      size < 126
        ? Buffer.from([0x81, 0x80 | size])
        : size < 65536
          ? Buffer.from([0x81, 0x80 | 126, size >> 8, size & 0xff])
          : Buffer.concat([
              Buffer.from([0x81, 0x80 | 127]),
              (() => {
                const b = Buffer.alloc(8);
                b.writeBigUInt64BE(BigInt(size));
                return b;
              })(),
            ]);
    // Head and payload in one segment, without copying the payload.
    socket.cork();
    socket.write(Buffer.concat([head, Buffer.alloc(4)]));
    socket.write(payload);
    socket.uncork();
  };
  let next = 0;
  return {
    call(method, args, named) {
      const id = named ?? `d${next++}`;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        send(`call ${id}\n${JSON.stringify({ id, method, args })}`);
      });
    },
    cancel: (id) => send(`cancel ${id}\n${JSON.stringify({ id })}`),
    get: (url) => [
      { Method: "GET", URL: url },
      { Name: "", Values: {} },
      { Mode: "none", Name: "", Secret: "" },
    ],
    close: () => socket.destroy(),
  };
}

// The same calls as plain HTTP POSTs on one kept connection: the page's
// fallback transport, without the browser.
function postClient(origin, token) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const { port } = new URL(origin);
  let next = 0;
  return {
    call(method, args, named) {
      const body = Buffer.from(
        JSON.stringify({ id: named ?? `p${next++}`, method, args }),
      );
      return new Promise((resolve, reject) => {
        const sent = request(
          {
            host: "127.0.0.1",
            port,
            path: "/bridge/call",
            method: "POST",
            agent,
            headers: {
              "X-Vantrel-Token": token,
              Origin: origin,
              "Content-Length": body.length,
            },
          },
          (answer) => {
            const parts = [];
            answer.on("data", (part) => parts.push(part));
            answer.on("end", () => resolve(Buffer.concat(parts).toString()));
          },
        );
        sent.on("error", reject);
        sent.end(body);
      });
    },
    close: () => agent.destroy(),
  };
}

// A bare WebSocket echo: what a call's trip from a page costs without the
// program, the floor of the sequential calls beside curl's requests.
async function startEcho() {
  const server = createNetServer((socket) => {
    socket.setNoDelay(true);
    let buffer = Buffer.alloc(0);
    let open = false;
    socket.on("data", (data) => {
      buffer = Buffer.concat([buffer, data]);
      if (!open) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const key = /Sec-WebSocket-Key: *(\S+)/i.exec(
          buffer.toString("latin1", 0, end),
        )[1];
        const accept = createHash("sha1")
          .update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
          .digest("base64");
        socket.write(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
            `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
        );
        buffer = buffer.subarray(end + 4);
        open = true;
      }
      while (buffer.length >= 2) {
        let size = buffer[1] & 0x7f;
        let at = 2;
        if (size === 126) {
          if (buffer.length < 4) return;
          size = buffer.readUInt16BE(2);
          at = 4;
        }
        if (buffer.length < at + 4 + size) return;
        const mask = buffer.subarray(at, at + 4);
        const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + size));
        for (let i = 0; i < size; i++) payload[i] ^= mask[i & 3];
        const head =
          size < 126
            ? Buffer.from([0x81, size])
            : Buffer.from([0x81, 126, size >> 8, size & 0xff]);
        socket.write(Buffer.concat([head, payload]));
        buffer = buffer.subarray(at + 4 + size);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, close: () => server.close() };
}

// Runs in a blank page: `count` messages of an Execute call's size, each
// sent when the last came back from the echo at `port`; milliseconds.
async function echoes({ port, count, origin }) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  const start = performance.now();
  for (let n = 0; n < count; n++) {
    const args = [
      { Method: "GET", URL: `${origin}/?n=${n}` },
      { Name: "", Values: {} },
      { Mode: "none", Name: "", Secret: "" },
    ];
    await new Promise((resolve) => {
      socket.onmessage = resolve;
      socket.send(
        `call b${n}\n${JSON.stringify({ id: `b${n}`, method: "Execute", args })}`,
      );
    });
  }
  const millis = performance.now() - start;
  socket.close();
  return millis;
}

// Runs in the page: `count` Execute calls one after another; milliseconds.
// Their held bodies are released afterwards.
async function sequential({ origin, count }) {
  const held = [];
  const start = performance.now();
  for (let n = 0; n < count; n++) {
    const answer = JSON.parse(
      await window.bench.call("Execute", window.bench.get(`${origin}/?n=${n}`)),
    );
    if (answer.value?.Status !== "200 OK")
      throw new Error(JSON.stringify(answer));
    held.push(answer.value.DownloadID);
  }
  const millis = performance.now() - start;
  await Promise.all(
    held.map((id) => window.bench.call("ReleaseResponse", [id])),
  );
  return millis;
}

// Runs in the page: one Execute of `url`, timed to its answer; with
// `save`, the held body is then saved through the save dialog and timed too.
async function capture({ url, save }) {
  const start = performance.now();
  const answer = JSON.parse(
    await window.bench.call("Execute", window.bench.get(url)),
  );
  const captured = performance.now() - start;
  if (!answer.value) throw new Error(JSON.stringify(answer));
  let saved = 0;
  if (save) {
    const begun = performance.now();
    const done = JSON.parse(
      await window.bench.call("Download", [answer.value.DownloadID]),
    );
    if (done.value !== true) throw new Error(JSON.stringify(done));
    saved = performance.now() - begun;
  }
  await window.bench.call("ReleaseResponse", [answer.value.DownloadID]);
  return { captured, saved, bytes: answer.value.Bytes };
}

// Runs in the page: milliseconds of each of `count` calls of `method`,
// made one after another with the arguments `args(n)` builds (which may
// use `text` as window.benchText).
async function each({ method, count, argsSource, text }) {
  window.benchText = text;
  const args = new Function("n", `return ${argsSource}`);
  const times = [];
  for (let n = 0; n < count; n++) {
    const start = performance.now();
    const text = await window.bench.call(method, args(n));
    times.push(performance.now() - start);
    if (!text.startsWith('{"value"')) throw new Error(text.slice(0, 300));
  }
  return times;
}

// Runs in the page: 100 concurrent calls to a 1 s server until all have
// answered, then a cancel sent while 20 slow calls run, until its call has
// answered; over `transport`, the page's two.
async function concurrency({ transport, origin, count, slow }) {
  const token = sessionStorage.getItem("vantrel.token");
  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      headers: { "X-Vantrel-Token": token },
      body: JSON.stringify(body),
    });
  const call = (id, url) =>
    transport === "socket"
      ? window.bench.call("Execute", window.bench.get(url), id)
      : post("/bridge/call", {
          id,
          method: "Execute",
          args: window.bench.get(url),
        }).then((answer) => answer.text());
  const cancel = (id) =>
    transport === "socket"
      ? window.bench.cancel(id)
      : post("/bridge/cancel", { id });

  const start = performance.now();
  await Promise.all(
    Array.from({ length: count }, (_, n) =>
      call(`c${n}`, `${origin}/?ms=1000&n=${n}`),
    ),
  );
  const concurrent = performance.now() - start;

  const running = Array.from({ length: slow }, (_, n) =>
    call(`s${n}`, `${origin}/?ms=5000&s=${n}`),
  );
  const target = call("target", `${origin}/?ms=5000&target`);
  await new Promise((resolve) => setTimeout(resolve, 200));
  const sent = performance.now();
  cancel("target");
  const answer = await target;
  const cancelled = performance.now() - sent;
  for (let n = 0; n < slow; n++) cancel(`s${n}`);
  await Promise.all(running);
  return {
    concurrent,
    cancelled,
    effective: answer.includes("context canceled"),
  };
}

const millis = (start) => Number(process.hrtime.bigint() - start) / 1e6;
// The test server runs in this process: commands must not block it.
async function timed(command, args) {
  const start = process.hrtime.bigint();
  const child = spawn(command, args, {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const status = await new Promise((resolve) => child.on("exit", resolve));
  if (status !== 0) throw new Error(`${command} exited with ${status}`);
  return millis(start);
}

// The same, with the CPU time the command spent as its shell counts it
// (user and system), in milliseconds.
async function timedWithCpu(command, args) {
  const start = process.hrtime.bigint();
  const child = spawn(
    "bash",
    ["-c", '"$@" >/dev/null; times', "_", command, ...args],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  let out = "";
  child.stdout.on("data", (data) => (out += data));
  const status = await new Promise((resolve) => child.on("exit", resolve));
  if (status !== 0) throw new Error(`${command} exited with ${status}`);
  const seconds = (text) => {
    const [, minutes, rest] = /(\d+)m([\d.]+)s/.exec(text);
    return Number(minutes) * 60 + Number(rest);
  };
  const [user, system] = out.trim().split("\n")[1].split(" ").map(seconds);
  return { millis: millis(start), cpu: (user + system) * 1000 };
}

// The CPU time a process has spent so far, in milliseconds.
const ticks = Number(
  execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }),
);
function cpuOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
}

// Written back before each disk-heavy or latency run, so that none waits
// on the writeback of gigabytes an earlier one left in the page cache.
const settle = () => timed("sync", []);

// Saved requests `from` to `to`, in three levels of folders.
function library(from, to) {
  const Requests = [];
  for (let n = from; n < to; n++)
    Requests.push({
      Name: `Area ${n % 10}/Group ${Math.floor(n / 10) % 50}/Request ${n}`,
      Method: "POST",
      URL: `https://api.example.com/items/${n}?page=1`,
      Headers: "Content-Type: application/json\nAccept: */*",
      Body: `{"id": ${n}, "note": "a saved body of a realistic size"}`,
    });
  return { Requests, Environments: [], Warnings: [] };
}

const rows = [];
// Each row is shown as it is measured, and again in the table at the end.
const row = (...cells) => {
  rows.push(`| ${cells.join(" | ")} |`);
  console.error(rows.at(-1));
};
const x = (value) => `${value.toFixed(2)}x`;
const rate = (bytes, millis) =>
  `${Math.round(bytes / MB / (millis / 1000))} MB/s`;

const saved = join(work, "saved.bin");
const answers = join(work, "answers");
// Each 1 GB save asks the save dialog once, from the page and directly.
writeFileSync(answers, `${Array(8).fill(saved).join("\n")}\n`);
const browser = await openBrowser();
try {
  const { page, program, close } = await session(browser, {
    environment: { VANTREL_DIALOG_ANSWERS: answers },
  });
  const direct = await directClient(program.origin, program.token);
  try {
    await page.evaluate(openSocket);
    globalThis.window = { bench: direct };
    // `work(argument)` in the page, then here over the direct client.
    const both = async (work, argument) => ({
      page: await page.evaluate(work, argument),
      direct: await work(argument),
    });
    const origin = server.origin;

    // 1,000 sequential small GETs.
    const urls = Array.from({ length: 1000 }, (_, n) => `${origin}/?n=${n}`);
    const config = join(work, "urls");
    writeFileSync(
      config,
      urls.map((u) => `url = "${u}"\noutput = /dev/null\n`).join(""),
    );
    await both(sequential, { origin, count: 100 });
    // The echo runs in a blank page of the same browser: the page's own
    // policy lets it reach only the program.
    const echo = await startEcho();
    const blank = await page.context().newPage();
    const figures = {
      page: [],
      direct: [],
      post: [],
      curl: [],
      echo: [],
      cpu: [],
      curlCpu: [],
    };
    const posts = postClient(program.origin, program.token);
    for (let run = 0; run < RUNS; run++) {
      const run = await both(sequential, { origin, count: 1000 });
      figures.page.push(run.page);
      figures.direct.push(run.direct);
      globalThis.window = { bench: { ...direct, call: posts.call } };
      figures.post.push(await sequential({ origin, count: 1000 }));
      globalThis.window = { bench: direct };
      const used = cpuOf(program.pid);
      await sequential({ origin, count: 1000 });
      figures.cpu.push((cpuOf(program.pid) - used) / 1000);
      const curlRun = await timedWithCpu("curl", ["-s", "-K", config]);
      figures.curl.push(curlRun.millis);
      figures.curlCpu.push(curlRun.cpu / 1000);
      figures.echo.push(
        await blank.evaluate(echoes, { port: echo.port, count: 1000, origin }),
      );
    }
    await blank.close();
    echo.close();
    posts.close();
    const curl = median(figures.curl);
    const floor = median(
      figures.echo.map((trips, n) => trips + figures.curl[n]),
    );
    row(
      "1,000 sequential small GETs, vs one curl process with the 1,000 URLs",
      ms(median(figures.page)),
      ms(median(figures.direct)),
      ms(curl),
      `${x(median(figures.page) / curl)}, ${x(median(figures.direct) / curl)}`,
      "≤ 1.1x (direct)",
    );
    row(
      "the same over POST from a plain client, vs curl",
      "",
      ms(median(figures.post)),
      ms(curl),
      x(median(figures.post) / curl),
      "≤ 1.25x",
    );
    row(
      "the program's CPU per call in those 1,000 from a plain client, vs curl's per request",
      "",
      `${median(figures.cpu).toFixed(3)} ms`,
      `${median(figures.curlCpu).toFixed(3)} ms`,
      x(median(figures.cpu) / median(figures.curlCpu)),
      "≤ 1.5x",
    );
    row(
      "the same from the page, vs its floor: 1,000 trips to a bare WebSocket echo from a page + curl's 1,000",
      ms(median(figures.page)),
      "",
      ms(floor),
      x(median(figures.page) / floor),
      "≤ 1.25x",
    );

    // Large captures, and the save of 1 GB.
    for (const bytes of [200 * MB, 1000 * MB]) {
      const url = `${origin}/?bytes=${bytes}`;
      const figures = { page: [], direct: [], curl: [], file: [] };
      // A capture past 2 MiB is held in a file of the temporary folder:
      // its floor writes the same bytes into a file there.
      const file = join(work, "captured");
      for (let run = 0; run < (bytes > 500 * MB ? 3 : RUNS); run++) {
        await settle();
        const run = await both(capture, { url, save: false });
        figures.page.push(run.page.captured);
        figures.direct.push(run.direct.captured);
        await settle();
        figures.curl.push(await timed("curl", ["-s", "-o", "/dev/null", url]));
        await settle();
        figures.file.push(await timed("curl", ["-s", "-o", file, url]));
        rmSync(file);
      }
      const curl = median(figures.curl);
      const floor = median(figures.file);
      row(
        `capture of ${bytes / MB} MB, throughput vs \`curl -o /dev/null\``,
        rate(bytes, median(figures.page)),
        rate(bytes, median(figures.direct)),
        rate(bytes, curl),
        `${x(curl / median(figures.page))}, ${x(curl / median(figures.direct))}`,
        "≥ 0.95x",
      );
      row(
        `the same vs its floor, \`curl -o FILE\` in the temporary folder`,
        rate(bytes, median(figures.page)),
        rate(bytes, median(figures.direct)),
        rate(bytes, floor),
        `${x(floor / median(figures.page))}, ${x(floor / median(figures.direct))}`,
        "",
      );
    }
    {
      const url = `${origin}/?bytes=${1000 * MB}`;
      const figures = { page: [], direct: [], whole: [], curl: [] };
      for (let run = 0; run < 3; run++) {
        await settle();
        const fromPage = await page.evaluate(capture, { url, save: true });
        if (statSync(saved).size !== 1000 * MB) throw new Error("short save");
        rmSync(saved);
        await settle();
        const direct = await capture({ url, save: true });
        if (statSync(saved).size !== 1000 * MB) throw new Error("short save");
        figures.page.push(fromPage.saved);
        figures.direct.push(direct.saved);
        figures.whole.push(direct.captured + direct.saved);
        rmSync(saved);
        await settle();
        figures.curl.push(await timed("curl", ["-s", "-o", saved, url]));
        rmSync(saved);
      }
      const curl = median(figures.curl);
      row(
        "saving a held 1 GB response (direct: with its capture), vs `curl -o FILE`",
        ms(median(figures.page)),
        `${ms(median(figures.direct))} (${ms(median(figures.whole))})`,
        ms(curl),
        `${x(median(figures.page) / curl)}, ${x(median(figures.direct) / curl)} (${x(median(figures.whole) / curl)})`,
        "≤ 1.05x",
      );
    }

    // 2 MiB of JSON against 2 MiB of text.
    {
      const times = { json: {}, text: {} };
      for (const kind of ["json", "text"]) {
        const run = await both(each, {
          method: "Execute",
          count: 21,
          argsSource: `window.bench.get("${origin}/?kind=${kind}")`,
        });
        times[kind] = { page: median(run.page), direct: median(run.direct) };
      }
      row(
        "Execute of 2 MiB of JSON, vs 2 MiB of text (page, direct)",
        `${ms(times.json.page)}, ${ms(times.text.page)}`,
        `${ms(times.json.direct)}, ${ms(times.text.direct)}`,
        "",
        `${x(times.json.page / times.text.page)}, ${x(times.json.direct / times.text.direct)}`,
        "≤ 1.5x",
      );
    }

    // Concurrency from the page over both transports.
    {
      const figures = { socket: [], post: [] };
      for (let run = 0; run < RUNS; run++)
        for (const transport of ["socket", "post"])
          figures[transport].push(
            await page.evaluate(concurrency, {
              transport,
              origin,
              count: 100,
              slow: 20,
            }),
          );
      const of = (list, key) => median(list.map((f) => f[key]));
      row(
        "100 concurrent calls to a 1 s server, until all answered (page: WebSocket, POST)",
        ms(of(figures.socket, "concurrent")),
        "",
        ms(of(figures.post, "concurrent")),
        "",
        "< 1500 ms",
      );
      const effective = (list) =>
        `${list.filter((f) => f.effective).length} of ${RUNS} effective`;
      row(
        "a cancel while 20 slow calls run, until its call answered (page: WebSocket, POST)",
        `${ms(of(figures.socket, "cancelled"))}, ${effective(figures.socket)}`,
        "",
        `${ms(of(figures.post, "cancelled"))}, ${effective(figures.post)}`,
        "",
        "< 50 ms, effective",
      );
    }

    // Save of one request, and a call that does nothing: the round trip.
    {
      await settle();
      const saves = await both(each, {
        method: "Save",
        count: 500,
        argsSource:
          '[{ Name: `Saved/Request ${n}${typeof document === "undefined" ? " direct" : ""}`, Method: "GET", URL: `https://api.example.com/${n}` }]',
      });
      const trips = await both(each, {
        method: "Spaces",
        count: 500,
        argsSource: "[]",
      });
      row(
        "Save of one request, median of 500 (reference: a call that does nothing)",
        `${median(saves.page).toFixed(2)} ms`,
        `${median(saves.direct).toFixed(2)} ms`,
        `${median(trips.page).toFixed(2)} ms, ${median(trips.direct).toFixed(2)} ms`,
        "",
        "≤ 0.3 ms",
      );
    }

    // Library against sqlite3 selecting the same rows; the 1,000 saves
    // above come first.
    const database = join(program.home, "Vantrel", "library.db");
    let stored = 1000;
    for (const count of [10000, 100000]) {
      const seeded = await program.call("ImportHTTPie", [
        library(stored, count),
      ]);
      if (seeded.error) throw new Error(seeded.error);
      stored = count;
      const run = await both(each, {
        method: "Library",
        count: RUNS,
        argsSource: "[]",
      });
      const figures = [];
      for (let n = 0; n < RUNS; n++)
        figures.push(
          await timed("sqlite3", [
            database,
            "SELECT data FROM requests ORDER BY name COLLATE NOCASE",
          ]),
        );
      const sqlite = median(figures);
      row(
        `Library of ${count.toLocaleString("en")} requests, vs \`sqlite3\` selecting the same rows`,
        ms(median(run.page)),
        ms(median(run.direct)),
        ms(sqlite),
        `${x(median(run.page) / sqlite)}, ${x(median(run.direct) / sqlite)}`,
        "≤ 2x",
      );
    }

    // PreviewImport of a 20 MB Postman collection.
    {
      const text = postmanCollection();
      const file = join(work, "collection.json");
      writeFileSync(file, text);
      const resident = () =>
        Number(
          /VmRSS:\s+(\d+)/.exec(
            readFileSync(`/proc/${program.pid}/status`, "utf8"),
          )[1],
        ) / 1024;
      await settle();
      const before = resident();
      const run = await both(each, {
        method: "PreviewImport",
        count: RUNS,
        argsSource: `[window.benchText, "Postman", "Postman"]`,
        text,
      });
      // The preview alone, and the whole call in-process: its arguments
      // read from the call's JSON and its plan written as the answer.
      const inProcessMedian = (bench, filter) =>
        JSON.parse(
          execFileSync(
            join(build, "bench", bench),
            [
              `--benchmark_filter=${filter}`,
              "--benchmark_format=json",
              `--benchmark_repetitions=${RUNS}`,
              "--benchmark_report_aggregates_only=true",
            ],
            { env: { ...process.env, VANTREL_BENCH_COLLECTION: file } },
          ),
        ).benchmarks.find((b) => b.aggregate_name === "median").real_time;
      const inProcess = inProcessMedian(
        "interchange_bench",
        "BM_PreviewPostmanFile",
      );
      const callInProcess = inProcessMedian(
        "interchange_bench",
        "BM_PreviewImportCall",
      );
      row(
        `PreviewImport of a ${(text.length / MB).toFixed(0)} MB Postman collection, vs in-process`,
        ms(median(run.page)),
        ms(median(run.direct)),
        ms(inProcess),
        `${x(median(run.page) / inProcess)}, ${x(median(run.direct) / inProcess)}`,
        "≤ 1.3x",
      );
      await new Promise((resolve) => setTimeout(resolve, 3000));
      row(
        "the program's resident memory 3 s after those calls, vs before them",
        "",
        `${Math.round(resident())} MiB`,
        `${Math.round(before)} MiB`,
        "",
        "",
      );
      // What the direct client alone spends on one such call, with the
      // transport and the program free: encoding the call as it sends it,
      // joining and decoding an answer of the same size from 64 KiB reads.
      const answer = Buffer.from(
        await direct.call("PreviewImport", [text, "Postman", "Postman"]),
      );
      const own = [];
      for (let n = 0; n < RUNS; n++) {
        const start = performance.now();
        const call = Buffer.from(
          `call f${n}\n${JSON.stringify({ id: `f${n}`, method: "PreviewImport", args: [text, "Postman", "Postman"] })}`,
        );
        const reads = [];
        for (let at = 0; at < answer.length; at += 65536)
          reads.push(answer.subarray(at, at + 65536));
        const decoded = Buffer.concat(reads).toString("utf8");
        own.push(performance.now() - start);
        if (call.length + decoded.length === 0) throw new Error("empty");
      }
      row(
        "the direct client's own share of that call (its floor), vs in-process",
        "",
        ms(median(own)),
        ms(inProcess),
        `${x(median(own) / inProcess)}`,
        "",
      );
      const floor = callInProcess + median(own);
      row(
        `the same call vs its floor: the call in-process (${ms(callInProcess)}) + the direct client's own share`,
        "",
        ms(median(run.direct)),
        ms(floor),
        x(median(run.direct) / floor),
        "≤ 1.2x",
      );
    }
  } finally {
    direct.close();
    await close();
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(
  `Median of ${RUNS} runs (3 for 1 GB), one program. "Page": calls from the page in Chromium over its WebSocket; ` +
    `"direct": the same calls from a WebSocket client in the benchmark's process; ratios in that order.`,
);
console.log("| measure | page | direct | reference | ratio | goal |");
console.log("|---|---|---|---|---|---|");
for (const line of rows) console.log(line);

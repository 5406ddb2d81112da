// What the page benchmarks share: key presses timed in the page, the
// figures' median and milliseconds, an answer marker and a large import.

// Runs in the page: each key press to the frame after it (window.keys), and
// the longest task while typing (window.keyTask).
export function timeKeys() {
  window.keys = [];
  window.keyTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.keyTask = Math.max(window.keyTask, entry.duration);
  }).observe({ type: "longtask" });
  document.addEventListener(
    "keydown",
    (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() =>
        setTimeout(() => window.keys.push(performance.now() - start), 0),
      );
    },
    true,
  );
}

// Runs in the page: the longest task from now on (window.longest), and the
// longest gap between two frames (window.gap).
export function watchTasks() {
  window.longest = 0;
  window.gap = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.longest = Math.max(window.longest, entry.duration);
  }).observe({ type: "longtask" });
  let last = performance.now();
  const frame = (now) => {
    window.gap = Math.max(window.gap, now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export const median = (list) =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
export const ms = (value) => `${Math.round(value)} ms`;

// Runs in the page: window.benchStart is set, once, when a bridge answer
// whose text holds `marker` arrives, over the page's socket or over POST.
export function markAnswer(marker) {
  const mark = (text) => {
    if (
      window.benchStart === undefined &&
      typeof text === "string" &&
      text.includes(marker)
    )
      window.benchStart = performance.now();
  };
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data");
  Object.defineProperty(MessageEvent.prototype, "data", {
    get() {
      const value = data.get.call(this);
      mark(value);
      return value;
    },
  });
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    mark(body);
    return body;
  };
}

// A Postman collection of 10,000 requests in 100 folders, about 20 MB.
export function postmanCollection() {
  const body = JSON.stringify({ note: "x".repeat(1900) });
  const item = [];
  for (let folder = 0; folder < 100; folder++) {
    const requests = [];
    for (let n = 0; n < 100; n++)
      requests.push({
        name: `Request ${n}`,
        request: {
          method: "POST",
          url: `https://api.example.com/${folder}/${n}`,
          header: [{ key: "Content-Type", value: "application/json" }],
          body: { mode: "raw", raw: body },
        },
      });
    item.push({ name: `Folder ${folder}`, item: requests });
  }
  return JSON.stringify({ info: { name: "Big" }, item });
}

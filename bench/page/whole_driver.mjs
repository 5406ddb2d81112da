// Drives the whole-body view of a page through its buttons and fields, as a
// user would, and returns the times. Runs in any browser (it needs no
// long-task observer): Chromium through Playwright (whole.mjs) and the
// desktop window (bench/shell/whole_window_bench.cpp), which reads this file.
// `mark`: saves a request named "answered" once the answer is in, for a
// caller that watches the library.
export async function drive({ url, word, filter, mark = false }) {
  const now = () => performance.now();
  const sleep = (time) => new Promise((resolve) => setTimeout(resolve, time));
  const until = async (test, limit = 120_000) => {
    const start = now();
    while (!test()) {
      if (now() - start > limit) throw new Error(`timed out: ${test}`);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  };
  const seen = (node) => node && node.getClientRects().length > 0;
  const shown = (selector) =>
    [...document.querySelectorAll(selector)].find(seen);
  const labelled = (selector, text) =>
    [...document.querySelectorAll(selector)].find(
      (node) => seen(node) && node.textContent.trim() === text,
    );
  const typeInto = (input, value) => {
    Object.getOwnPropertyDescriptor(
      HTMLInputElement.prototype,
      "value",
    ).set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const painted = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => setTimeout(resolve, 0)),
    );
  const filled = () => {
    const texts = [
      ...document.querySelectorAll(".whole-row .whole-line"),
    ].filter(seen);
    return texts.length > 0 && texts.some((node) => node.textContent !== "");
  };
  const figures = {};
  const save = (name, notes) =>
    fetch("/bridge/call", {
      method: "POST",
      body: JSON.stringify({
        id: name,
        method: "Save",
        args: [{ Name: name, Method: "GET", URL: "http://x", Notes: notes }],
      }),
    });

  await until(() => shown('input[aria-label="Request URL"]'));
  typeInto(shown('input[aria-label="Request URL"]'), url);
  await sleep(50);
  shown(".address-bar button.primary").click();
  await until(() => labelled("button", "Show whole body"));
  if (mark) await save("answered", "");

  labelled(".view-row .section-button", "Raw").click();
  await until(() => labelled("button", "Show whole body"));
  let start = now();
  labelled("button", "Show whole body").click();
  await until(() => shown('.whole-view[data-format="raw"]') && filled());
  await painted();
  figures.raw = now() - start;

  start = now();
  labelled(".view-row .section-button", "Pretty").click();
  await until(
    () =>
      shown(".whole-view") &&
      !shown('.whole-view[data-format="raw"]') &&
      filled(),
  );
  await painted();
  figures.pretty = now() - start;
  await until(() => shown('input[aria-label="Search whole body"]'));
  figures.prettyReady = now() - start;

  // Jumps to anywhere: the longest gap between two frames, and the slowest jump.
  const scroller = shown(".whole-scroll");
  let last = now();
  let gap = 0;
  let ticking = true;
  const tick = () => {
    const time = now();
    gap = Math.max(gap, time - last);
    last = time;
    if (ticking) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let slowest = 0;
  for (let i = 0; i < 20; i++) {
    const jump = now();
    scroller.scrollTop = (((i * 7919) % 20) / 20) * scroller.scrollHeight;
    await painted();
    await until(() => {
      const rows = [
        ...document.querySelectorAll(".whole-row .whole-text"),
      ].filter(seen);
      return (
        rows.length > 0 &&
        rows.every(
          (node) =>
            node.textContent !== "" || node.previousSibling.textContent === "",
        )
      );
    });
    slowest = Math.max(slowest, now() - jump);
  }
  ticking = false;
  figures.gap = gap;
  figures.jump = slowest;

  start = now();
  typeInto(shown('input[aria-label="Search whole body"]'), word);
  await until(() =>
    /^1 of 1 match$/.test(shown(".whole-count")?.textContent ?? ""),
  );
  figures.search = now() - start;

  // The view first runs "$", which a body past 8 MiB answers with an error.
  labelled(".whole-modes button", "Filter").click();
  const answer = () => shown(".filter-count") || shown(".filter-view .error");
  await until(answer);
  const first = answer().textContent;
  typeInto(shown('input[aria-label="JSONPath"]'), filter);
  await sleep(50);
  start = now();
  shown(".filter-form").requestSubmit();
  // The run starts with "Filtering…" in place of the last answer.
  await until(() => !answer() || answer().textContent !== first);
  await until(answer);
  figures.filter = now() - start;
  figures.filterAnswer = (
    shown(".filter-count span") ?? shown(".filter-view .error")
  ).textContent;
  return figures;
}

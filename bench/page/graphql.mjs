// GraphQL schemas and suggestions in headless Chromium against the real
// program: a generated schema of 5,000 types read from an SDL file and from
// an introspection file (the chooser's change to the schema bar painted), a
// smaller one loaded from a local endpoint by introspection (the press of
// "Load schema" to the bar painted), and each key typed into a 500-line query
// to the next painted frame, with suggestions at the cursor and from a
// selected type; with the longest main-thread task during each. Median of 5.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/page/graphql.mjs
import { median, ms, timeKeys } from "./measure.mjs";
import { createRequire } from "node:module";
import {
  openBrowser,
  readBody,
  session,
  startServer,
} from "../../frontend/e2e/harness.mjs";

// The page's own graphql, from its packages.
const { buildSchema, graphql, introspectionFromSchema } = createRequire(
  new URL("../../frontend/package.json", import.meta.url),
)("graphql");

const RUNS = 5;

// `count` types of eight fields, or of five for a compact one; a query root
// of up to 500 fields.
function sdl(count, compact = false) {
  const roots = Math.min(count, 500);
  const lines = [`type Query {`];
  for (let i = 0; i < roots; i++)
    lines.push(`  t${i}(id: ID, first: Int): T${i}`);
  lines.push("}");
  for (let i = 0; i < count; i++) {
    lines.push(
      `"Type ${i}" type T${i} { id: ID! name: String value(unit: String): Float ` +
        `next: T${(i + 1) % count} items(first: Int, after: String): [T${(i * 7) % count}!]!` +
        (compact
          ? ""
          : ` owner: T${(i * 13) % count} note: String created: String`) +
        " }",
    );
  }
  return lines.join("\n");
}

const large = sdl(5000);
// Eight fields a type would pass the file limit of 8 MiB as introspection.
const largeIntrospection = JSON.stringify(
  introspectionFromSchema(buildSchema(sdl(5000, true))),
);
const endpointSchema = buildSchema(sdl(600));

// A query of 500 lines; the cursor goes into line 250's innermost set.
const queryLines = ["query Big {"];
for (let i = 0; queryLines.length < 499; i++)
  queryLines.push(`  t${i % 500} { id name value next { id } }`);
queryLines.push("}");
const bigQuery = queryLines.join("\n");
const cursorAt =
  bigQuery.split("\n").slice(0, 250).join("\n").length +
  1 +
  "  t249 { id name value next { id ".length;

// Runs in the page: from `window.benchStart` to the frame after the schema
// bar is in the document, and to the frame after its type list holds
// `options` entries, with the longest task in between.
function watchSchema(options) {
  return new Promise((resolve) => {
    let longest = 0;
    const tasks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        longest = Math.max(longest, entry.duration);
    });
    tasks.observe({ type: "longtask" });
    const select = () => document.querySelector("[aria-label='Schema type']");
    const painted = () =>
      new Promise((done) =>
        requestAnimationFrame(() =>
          setTimeout(() => done(performance.now()), 0),
        ),
      );
    let bar = null;
    const observer = new MutationObserver(() => {
      if (bar === null && select() !== null) bar = painted();
      if (select()?.options.length !== options) return;
      observer.disconnect();
      painted().then(async (listed) => {
        const shown = await bar;
        setTimeout(() => {
          tasks.disconnect();
          resolve({
            millis: shown - window.benchStart,
            listed: listed - window.benchStart,
            longest,
          });
        }, 50);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

const figures = {
  sdl: [],
  json: [],
  endpoint: [],
  cursorKeys: [],
  cursorTask: [],
  typeKeys: [],
  typeTask: [],
};

const server = await startServer(async (request, response) => {
  const { query, operationName, variables } = JSON.parse(
    await readBody(request),
  );
  const answer = await graphql({
    schema: endpointSchema,
    source: query,
    operationName,
    variableValues: variables,
  });
  response.setHeader("Content-Type", "application/json");
  response.end(JSON.stringify(answer));
});
const browser = await openBrowser();

// The generated types, the query root and "At cursor".
async function chooseSchema(page, name, text, options = 5002) {
  await page.evaluate(() =>
    document.addEventListener(
      "change",
      (event) => (window.benchStart = event.timeStamp),
      {
        capture: true,
        once: true,
      },
    ),
  );
  const painted = page.evaluate(watchSchema, options);
  await page
    .getByLabel("Local GraphQL schema")
    .first()
    .setInputFiles({ name, mimeType: "text/plain", buffer: Buffer.from(text) });
  return painted;
}

// Another URL forgets the schema.
async function forget(page, query) {
  await page.getByLabel("Request URL").fill(`${server.origin}/graphql${query}`);
  await page.getByLabel("Schema type").waitFor({ state: "detached" });
}

// The keys typed into the query, with the suggestions open at the cursor
// and then with a type selected.
const EDITS = ["n", "a", "Backspace", "Backspace", "o", "Backspace"];

async function typeKeys(page, area, keys) {
  await area.evaluate((element, at) => {
    element.focus();
    element.setSelectionRange(at, at);
  }, cursorAt);
  await page.evaluate(timeKeys);
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(200);
  return page.evaluate(() => ({ keys: window.keys, longest: window.keyTask }));
}

try {
  for (let run = 0; run < RUNS; run++) {
    const { page, close } = await session(browser);
    try {
      await page.getByLabel("Request URL").fill(`${server.origin}/graphql`);
      await page.getByLabel("Body type").selectOption("graphql");
      const area = page.getByLabel("Query or mutation");
      await area.fill(bigQuery);

      figures.sdl.push(await chooseSchema(page, "large.graphql", large));
      await forget(page, "?json");
      figures.json.push(
        await chooseSchema(page, "large.json", largeIntrospection),
      );
      await forget(page, "?sdl");
      await chooseSchema(page, "large.graphql", large);

      const cursor = await typeKeys(page, area, EDITS);
      figures.cursorKeys.push(...cursor.keys);
      figures.cursorTask.push(cursor.longest);
      await page.getByLabel("Schema type").selectOption("T249");
      const typed = await typeKeys(page, area, EDITS);
      figures.typeKeys.push(...typed.keys);
      figures.typeTask.push(typed.longest);

      // The endpoint's own comes by introspection.
      await forget(page, "?endpoint");
      await page.evaluate(() =>
        document.addEventListener(
          "pointerdown",
          (event) => (window.benchStart = event.timeStamp),
          {
            capture: true,
            once: true,
          },
        ),
      );
      const loaded = page.evaluate(watchSchema, 602);
      await page
        .getByRole("button", { name: "Load schema", exact: true })
        .click();
      figures.endpoint.push(await loaded);
    } finally {
      await close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

const kib = (text) =>
  `${Math.round(Buffer.byteLength(text) / 1024).toLocaleString("en-US")} KiB`;
console.log(`${RUNS} runs; the query has ${bigQuery.split("\n").length} lines`);
console.log("| what | median | max | longest task | goal |");
console.log("|---|---|---|---|---|");
// Each load twice: to the bar painted (with the longest task), and to its
// whole type list.
const timed = (label, list, goal) => {
  for (const [when, key, longest] of [
    [
      "the schema bar painted",
      "millis",
      ms(Math.max(...list.map((e) => e.longest))),
    ],
    ["every type listed", "listed", ""],
  ]) {
    const values = list.map((e) => e[key]);
    console.log(
      `| ${label}: ${when} | ${ms(median(values))} | ${ms(Math.max(...values))} | ${longest} | ${when === "every type listed" ? "" : goal} |`,
    );
  }
};
timed(
  `5,000 types of eight fields from an SDL file (${kib(large)})`,
  figures.sdl,
  "< 500 ms",
);
timed(
  `5,000 types of five fields from an introspection file (${kib(largeIntrospection)})`,
  figures.json,
  "< 500 ms",
);
timed(
  "600 types by introspection from a local endpoint, from the press",
  figures.endpoint,
  "",
);
const keyed = (label, keys, tasks) =>
  console.log(
    `| ${label} | ${ms(median(keys))} | ${ms(Math.max(...keys))} | ${ms(Math.max(...tasks))} | < 30 ms |`,
  );
keyed(
  "a key in the 500-line query to suggestions painted, at the cursor",
  figures.cursorKeys,
  figures.cursorTask,
);
keyed(
  "the same from a selected type's fields",
  figures.typeKeys,
  figures.typeTask,
);

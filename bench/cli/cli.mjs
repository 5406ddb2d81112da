// The command line as a whole process, against curl doing the same work,
// side by side in one run: one saved request sent, and a folder of 1,000
// requests run, against one curl process fetching the same 1,000 URLs over
// reused connections. Beside them, the floor of `send`: a bare libcurl
// program with the same libraries, with and without reading the row.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/cli/cli.mjs
// Needs curl on PATH.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { median, ms } from "../page/measure.mjs";
import { startServer } from "../../frontend/e2e/harness.mjs";

const program = process.env.VANTREL_PROGRAM;
if (!program) throw new Error("Set VANTREL_PROGRAM to the program to measure");
const RUNS = Number(process.env.RUNS ?? 41);
const work = mkdtempSync(join(tmpdir(), "vantrel-bench-"));
const environment = {
  ...process.env,
  XDG_CONFIG_HOME: join(work, "config"),
  VANTREL_KEYCHAIN: "memory",
};
// A second library that holds the one request alone.
const small = { ...environment, XDG_CONFIG_HOME: join(work, "small") };

const server = await startServer((request, response) => response.end("ok"));
const url = (n) => `${server.origin}/?n=${n}`;

// The test server runs in this process: commands must not block it.
async function timed(command, args, env = environment) {
  const start = process.hrtime.bigint();
  const child = spawn(command, args, {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const status = await new Promise((resolve) => child.on("exit", resolve));
  if (status !== 0)
    throw new Error(`${command} ${args[0]} exited with ${status}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The commands in turn, round after round, so that all see the same
// machine; each ratio is the median over the rounds of the command's time
// over the reference's time in that round, which the machine's drift moves
// least.
async function interleaved(reference, commands) {
  const all = [reference, ...commands];
  for (const command of all) await timed(...command);
  const times = all.map(() => []);
  for (let run = 0; run < RUNS; run++) {
    for (const [n, command] of all.entries())
      times[n].push(await timed(...command));
  }
  const [theirs, ...ours] = times;
  return ours.map((mine) => ({
    ours: median(mine),
    theirs: median(theirs),
    ratio: median(mine.map((time, run) => time / theirs[run])),
    times: mine,
  }));
}

const sideBySide = async (ours, theirs) =>
  (await interleaved(theirs, [ours]))[0];

const rows = [];
function row(what, figures, goal) {
  const ratio = `${figures.ratio.toFixed(2)}x`;
  rows.push([what, ms(figures.ours), ms(figures.theirs), ratio, goal]);
  console.error(rows.at(-1).join(" | "));
}

try {
  const Requests = [{ Name: "bench/one", Method: "GET", URL: url(0) }];
  // The same 1,000 twice: as they are, and with three checks each.
  const Checks = [
    { Source: "status", Predicate: "equals", Value: "200" },
    {
      Source: "header",
      Argument: "Content-Length",
      Predicate: "lessThan",
      Value: "100",
    },
    { Source: "body", Predicate: "equals", Value: "ok" },
  ];
  for (let n = 0; n < 1000; n++) {
    const name = `Request ${String(n).padStart(4, "0")}`;
    Requests.push({ Name: `many/${name}`, Method: "GET", URL: url(n) });
    Requests.push({
      Name: `checked/${name}`,
      Method: "GET",
      URL: url(n),
      Checks,
    });
  }
  const backup = join(work, "library.json");
  writeFileSync(
    backup,
    JSON.stringify({
      Format: "vantrel",
      Version: 1,
      Requests,
      Environments: [],
    }),
  );
  await timed(program, ["import", backup, "--from", "vantrel", "--prefix", ""]);
  const one = join(work, "one.json");
  writeFileSync(
    one,
    JSON.stringify({
      Format: "vantrel",
      Version: 1,
      Requests: Requests.slice(0, 1),
      Environments: [],
    }),
  );
  await timed(
    program,
    ["import", one, "--from", "vantrel", "--prefix", ""],
    small,
  );

  row(
    "the program started and stopped (`vantrel --version`), vs `curl --version`",
    await sideBySide([program, ["--version"]], ["curl", ["--version"]]),
    "",
  );
  const curlOne = ["curl", ["-s", "-o", "/dev/null", url(0)]];
  const floor = join(dirname(program), "../../bench/send_floor");
  const floors = existsSync(floor)
    ? [
        [floor, [url(0)]],
        [
          floor,
          [url(0), join(environment.XDG_CONFIG_HOME, "Vantrel", "library.db")],
        ],
      ]
    : [];
  if (!floors.length)
    console.error(`No ${floor}: the floor rows need the benchmarks built`);
  const [large, single, bare, floorRow] = await interleaved(curlOne, [
    [program, ["send", "bench/one"]],
    [program, ["send", "bench/one"], small],
    ...floors,
  ]);
  row(
    "`vantrel send` of a saved request in a library of 2,001, vs `curl` of its URL",
    large,
    "≤ 1.2x",
  );
  row("the same in a library of that one request", single, "≤ 1.2x");
  if (bare) {
    row(
      "the same transfer by a bare libcurl program with the program's libraries loaded",
      bare,
      "",
    );
    row(
      "the same after one indexed read of the request's row from the library of 2,001 (the floor of `send`)",
      floorRow,
      "",
    );
    rows.push([
      "`vantrel send` in the library of 2,001, vs that floor (ratio of each round's times)",
      ms(large.ours),
      `${ms(floorRow.ours)} (floor)`,
      `${median(large.times.map((time, run) => time / floorRow.times[run])).toFixed(2)}x`,
      "≤ 1.05x",
    ]);
  }
  const config = join(work, "urls");
  writeFileSync(
    config,
    Array.from(
      { length: 1000 },
      (_, n) => `url = "${url(n)}"\noutput = /dev/null\n`,
    ).join(""),
  );
  row(
    "`vantrel run` of a folder of 1,000 requests, vs one curl process with the 1,000 URLs",
    await sideBySide(
      [program, ["run", "many"]],
      ["curl", ["-s", "-K", config]],
    ),
    "≤ 1.25x",
  );
  row(
    "`vantrel run` of the same 1,000 with three checks each, vs the same run without checks",
    await sideBySide([program, ["run", "checked"]], [program, ["run", "many"]]),
    "≤ 1.1x",
  );

  console.log(
    `| measure | vantrel | curl | ratio | goal |\n|---|---|---|---|---|`,
  );
  for (const cells of rows) console.log(`| ${cells.join(" | ")} |`);
} finally {
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

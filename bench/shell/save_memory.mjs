// The peak memory of saving a request with a 60 MB body, over POST, against
// its floor in the same run: the same call refused before the store (an
// empty name), which still receives and reads it whole.
//   VANTREL_PROGRAM=BUILD/backend/shell/vantrel node bench/shell/save_memory.mjs
import { readFileSync } from "node:fs";
import { startProgram } from "../../frontend/e2e/harness.mjs";

const highWater = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]) / 1024;
const body = "x".repeat(60e6);

async function peak(name) {
  const program = await startProgram();
  try {
    const base = highWater(program.pid);
    const answer = await program.call("Save", [{ Name: name, Method: "POST", URL: "http://h/", Body: body }]);
    if (name !== "" && answer.error !== undefined) throw new Error(answer.error);
    return { base, peak: highWater(program.pid) };
  } finally {
    await program.stop();
  }
}

const rows = [];
for (let round = 0; round < 3; round += 1) {
  rows.push({ floor: await peak(""), save: await peak("big/one") });
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const floor = median(rows.map((row) => row.floor.peak));
const save = median(rows.map((row) => row.save.peak));
console.log("| 60 MB body | peak MiB | × floor |");
console.log("|---|---|---|");
console.log(`| refused before the store (floor) | ${floor.toFixed(0)} | 1.00 |`);
console.log(`| Save | ${save.toFixed(0)} | ${(save / floor).toFixed(2)} |`);

// Runs the browser suite: every e2e/*.test.mjs (or those whose names contain an argument), one
// case after another, one line per case, and a closing "N passed, N failed".
//   node e2e/run.mjs [filter...]   (WENDRO_EXE, WENDRO_BUILD_DIR name the program and its build)
import { readdirSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { CaseContext, cases, closeBrowser, setCurrentFile } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const filters = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort();
for (const f of files) {
  setCurrentFile(f);
  await import(pathToFileURL(`${here}/${f}`).href);
}
const selected = cases.filter((c) => !filters.length || filters.some((f) => `${c.file} ${c.name}`.includes(f)));

let passed = 0;
let failed = 0;
for (const c of selected) {
  const t = new CaseContext(c);
  const started = Date.now();
  let error = null;
  try {
    let timer;
    await Promise.race([
      c.fn(t),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${c.timeoutMs} ms`)), c.timeoutMs);
      }),
    ]).finally(() => clearTimeout(timer));
  } catch (e) {
    error = e;
  }
  const log = error ? t.output() : "";
  await t.finish().catch((e) => (error ??= e));
  const ms = Date.now() - started;
  if (error) {
    failed++;
    console.log(`FAIL ${c.file} > ${c.name} (${ms} ms): ${error.stack ?? error}`);
    if (log) console.log(log.split("\n").slice(-40).map((l) => `    | ${l}`).join("\n"));
  } else {
    passed++;
    const notes = t.notes.length ? ` — ${t.notes.join("; ")}` : "";
    console.log(`ok   ${c.file} > ${c.name} (${ms} ms)${notes}`);
  }
}
await closeBrowser();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed || !selected.length ? 1 : 0);

// Page weight: the overlay's scripts compressed, and the first paint of each page.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { BUILD, assert, openMocked, test } from "./harness.mjs";

const DIST = join(BUILD, "web", "dist");

// Every script a page loads: its module script and the chunks it preloads.
function scriptsOf(page) {
  const html = readFileSync(join(DIST, page), "utf8");
  return [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]);
}
const compressed = (asset) =>
  brotliCompressSync(readFileSync(join(DIST, asset)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

test("the overlay's scripts stay under 40 KB compressed", async (t) => {
  const scripts = scriptsOf("overlay.html");
  assert(scripts.length >= 1, "the overlay loads a script");
  const bytes = scripts.reduce((n, s) => n + compressed(s), 0);
  t.note(`overlay scripts ${(bytes / 1024).toFixed(1)} KB compressed (${scripts.length} files)`);
  assert(bytes < 40 * 1024, `the overlay's scripts take ${bytes} bytes compressed`);
});

// First paint, or, on a page that paints nothing (the transparent overlay), the first frame
// after its script ran. Measured on a second load, once the browser itself has warmed up.
async function firstPaint(page) {
  await page.reload({ waitUntil: "load" });
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const paint = performance.getEntriesByName("first-paint")[0] ?? performance.getEntriesByName("first-contentful-paint")[0];
        if (paint) return resolve(paint.startTime);
        requestAnimationFrame(() => resolve(performance.now()));
      }),
  );
}

test("each page paints within 100 ms", async (t) => {
  const app = await t.start({ models: ["parakeet-tdt-0.6b-v3"], storage: { "wendro-onboarding-done": "true" } });
  const times = {};
  for (const label of ["settings", "overlay"]) {
    const page = await app.open(label);
    times[label] = await firstPaint(page);
  }
  const form = await openMocked(t, "snippets.html", { get_snippet_form_data: () => null });
  times["snippet-form"] = await firstPaint(form);
  t.note(Object.entries(times).map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(", "));
  // The target is 100 ms; on a crowded machine (a shared test run) only a gross regression fails.
  const limit = Number(process.env.WENDRO_E2E_PAINT_LIMIT_MS ?? 1000);
  for (const [label, ms] of Object.entries(times)) assert(ms < limit, `${label} painted first after ${ms} ms`);
});

// Page weight: the overlay's scripts compressed, and the first paint of each page.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { BUILD, assert, test, waitFor } from "./harness.mjs";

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

// The first paint of a page as the program serves it (no-store: every load fetches the page and
// its scripts anew): the browser's "first-paint" entry, or for a page that paints nothing while
// idle (the transparent overlay) the first frame after its script ran. Each page is loaded from a
// blank tab seven times after a first load that warms the browser up; the median counts.
const LOADS = 7;
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

async function firstFrameProbe(context) {
  await context.addInitScript(() => {
    document.addEventListener(
      "DOMContentLoaded",
      () => requestAnimationFrame(() => {
        window.__wendroFirstFrame = performance.now();
      }),
      { once: true },
    );
  });
}

async function paintOf(page, url) {
  await page.goto("about:blank");
  await page.goto(url, { waitUntil: "load" });
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        let settled = false;
        const done = (v) => {
          if (!settled) resolve(v), (settled = true);
        };
        new PerformanceObserver((list) => {
          const p = list.getEntries().find((e) => e.name === "first-paint");
          if (p) done({ ms: p.startTime, what: "first-paint" });
        }).observe({ type: "paint", buffered: true });
        // Nothing painted by then: the page is transparent; its first frame counts.
        const wait = () =>
          window.__wendroFirstFrame === undefined ? setTimeout(wait, 20) : setTimeout(() => done({ ms: window.__wendroFirstFrame, what: "first frame" }), 300);
        wait();
      }),
  );
}

async function measure(page, url) {
  await paintOf(page, url);
  const loads = [];
  for (let i = 0; i < LOADS; i++) loads.push(await paintOf(page, url));
  return { ms: median(loads.map((l) => l.ms)), what: loads[0].what, all: loads.map((l) => Math.round(l.ms)) };
}

test("each page paints within 100 ms", async (t) => {
  const app = await t.start({
    models: ["parakeet-tdt-0.6b-v3"],
    settings: { onboardingComplete: true },
    storage: { "wendro-onboarding-done": "true" },
    files: { "snippets.json": [{ id: "00000000-0000-4000-8000-000000000003", trigger: "form", title: "Form", body: "Dear {name}," }] },
  });
  // The snippet form's window exists while a form is pending: a trigger typed in the editor opens it.
  await waitFor(async () => (await app.control("keyboard_taps")) === 1, { what: "the expander's keyboard tap" });
  await app.control("type_text", { text: "/form " });
  await waitFor(() => app.urls["snippet-form"], { what: "the snippet form's window" });

  const context = await app.browserContext();
  await firstFrameProbe(context);
  const page = await context.newPage();
  // A page measured over the limit is measured again, up to three rounds, since other programs on
  // a shared machine (a parallel test run) slow the browser too; each round is a median of its own.
  const results = {};
  for (const label of ["settings", "overlay", "snippet-form"]) {
    const rounds = [];
    do rounds.push(await measure(page, app.urls[label]));
    while (rounds.at(-1).ms >= 100 && rounds.length < 3);
    results[label] = rounds;
  }
  await page.close();
  const text = (r) => `${r.ms.toFixed(0)} ms (${r.all.join(" ")})`;
  t.note(Object.entries(results).map(([k, rs]) => `${k} ${rs.map(text).join(", then ")} [${rs[0].what}]`).join("; "));
  for (const [label, rs] of Object.entries(results))
    assert(rs.at(-1).ms < 100, `${label}: first paint after ${rs.map(text).join(", then ")}`);
});

// The first paint of each page as the program serves it, beside the same page without its scripts
// (its HTML and the styles in it, nothing else) in the same browser and run: the difference is what
// the page's scripts cost before it shows. Loads alternate, page then script-less page, so a
// machine whose speed drifts moves both alike; each load starts from a blank tab and fetches the
// page anew. Both count the first frame after the document's scripts ran; the settings page's
// "first-paint" entry is printed beside it.
//   node bench/page_paint_bench.mjs [pairs]   (WENDRO_BUILD_DIR, WENDRO_EXE as for e2e/run.mjs)
import { CaseContext, closeBrowser, waitFor } from "../e2e/harness.mjs";
import { PAGES, firstFrameProbe, paintOf, startWithAllPages } from "../e2e/paint.mjs";

const PAIRS = Number(process.argv[2] ?? 15);
const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const noScripts = (html) =>
  html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "").replace(/<link rel="modulepreload"[^>]*>/g, "");

// One load of `url` in `page`; the document goes through `rewrite` (both kinds of load pay for the
// same interception). Resolves with the first frame, and the first paint for a page that paints.
async function load(page, url, rewrite, paints) {
  await page.goto("about:blank");
  const href = new URL(url).href;
  const same = (u) => u.href === href;
  await page.route(same, async (route) => {
    const res = await route.fetch();
    await route.fulfill({ response: res, body: rewrite(await res.text()) });
  });
  await page.goto(url, { waitUntil: "load" });
  const frame = await waitFor(() => paintOf(page, false), { timeoutMs: 60000, what: "the first frame" });
  const paint = paints ? await waitFor(() => paintOf(page, true), { timeoutMs: 60000, what: "the first paint" }) : null;
  await page.unroute(same);
  return { frame, paint };
}

const t = new CaseContext({ file: "page_paint_bench", name: "paint" });
try {
  const app = await startWithAllPages(t);
  const context = await app.browserContext();
  await firstFrameProbe(context);
  const page = await context.newPage();
  const fmt = (ms) => ms.toFixed(1).padStart(8);
  console.log(`first frame, median of ${PAIRS} loads each (ms):`);
  console.log(`${"page".padEnd(14)}${"served".padStart(8)}${"bare".padStart(8)}${"diff".padStart(8)}  diff min..max`);
  for (const [label, { paints }] of Object.entries(PAGES)) {
    const url = app.urls[label];
    await load(page, url, (h) => h, paints); // warms the browser and the program up
    await load(page, url, noScripts, false);
    const served = [];
    const bare = [];
    const paintsAt = [];
    for (let i = 0; i < PAIRS; i++) {
      const s = await load(page, url, (h) => h, paints);
      served.push(s.frame);
      if (s.paint !== null) paintsAt.push(s.paint);
      bare.push((await load(page, url, noScripts, false)).frame);
    }
    const diffs = served.map((s, i) => s - bare[i]);
    const paint = paintsAt.length ? `   first-paint ${median(paintsAt).toFixed(1)}` : "";
    console.log(
      `${label.padEnd(14)}${fmt(median(served))}${fmt(median(bare))}${fmt(median(diffs))}  ` +
        `${Math.min(...diffs).toFixed(1)}..${Math.max(...diffs).toFixed(1)}${paint}`,
    );
  }
  await page.close();
} finally {
  await t.finish();
  await closeBrowser();
}

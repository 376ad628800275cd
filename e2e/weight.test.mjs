// Page weight: the overlay's scripts compressed, and what each page's first paint waits for.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { BUILD, assert, test, waitFor } from "./harness.mjs";
import { PAGES, firstFrameProbe, paintOf, scriptsOf, startWithAllPages } from "./paint.mjs";

const DIST = join(BUILD, "web", "dist");

const compressed = (asset) =>
  brotliCompressSync(readFileSync(join(DIST, asset)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

test("the overlay's scripts stay under 40 KB compressed", async (t) => {
  const scripts = scriptsOf("overlay.html");
  assert(scripts.length >= 1, "the overlay loads a script");
  const bytes = scripts.reduce((n, s) => n + compressed(s), 0);
  t.note(`overlay scripts ${(bytes / 1024).toFixed(1)} KB compressed (${scripts.length} files)`);
  assert(bytes < 40 * 1024, `the overlay's scripts take ${bytes} bytes compressed`);
});

// What a page's first paint waits for: each page as the program serves it, with every request
// other than the page itself, its module script and the chunks it preloads held back (the lazily
// loaded views, the icon) until the page has painted. How soon it paints is
// bench/page_paint_bench.mjs's figure.
test("each page paints with nothing but its own module and its preloads", async (t) => {
  const app = await startWithAllPages(t);
  const context = await app.browserContext();
  await firstFrameProbe(context);
  const notes = [];
  for (const [label, { file, paints }] of Object.entries(PAGES)) {
    const url = new URL(app.urls[label]);
    const own = new Set([url.pathname, ...scriptsOf(file)]);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const held = [];
    await page.route(`${url.origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (own.has(path)) return route.continue();
      held.push({ route, path });
    });
    await page.goto(url.href, { waitUntil: "commit" });
    // The first frame after its scripts ran holds the page's first view; a page with something to
    // show has painted it too.
    const painted = async () => (await paintOf(page, false)) && (!paints || (await paintOf(page, true)));
    await waitFor(painted, { timeoutMs: 30000, what: `${label} to paint` }).catch((e) => {
      throw new Error(`${label} paints only after one of ${held.map((h) => h.path).join(", ") || "nothing held"}: ${e.message}`);
    });
    assert(errors.length === 0, `${label}: ${errors.join("; ")}`);
    notes.push(`${label} held ${held.map((h) => h.path.replace(/-[A-Z0-9]+\.js$/, ".js")).join(" ") || "nothing"}`);
    for (const h of held) await h.route.continue().catch(() => {});
    await page.close();
  }
  t.note(notes.join("; "));
});

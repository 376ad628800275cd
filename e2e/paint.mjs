// What the page weight case and the paint benchmark (bench/page_paint_bench.mjs) share: the pages,
// the scripts each loads, a program with all three windows, and each page's first paint.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD, waitFor } from "./harness.mjs";

// The window labels, the built page each one shows, and whether it paints on its own: the overlay
// and the form are transparent while idle and count their first frame after their scripts ran.
export const PAGES = {
  settings: { file: "index.html", paints: true },
  overlay: { file: "overlay.html", paints: false },
  "snippet-form": { file: "snippets.html", paints: false },
};

// Every script a page loads: its module script and the chunks it preloads.
export function scriptsOf(page) {
  const html = readFileSync(join(BUILD, "web", "dist", page), "utf8");
  return [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]);
}

// A program whose three windows all have a page: the snippet form's exists while a form is
// pending, and a trigger typed in the editor opens it.
export async function startWithAllPages(t) {
  const app = await t.start({
    models: ["parakeet-tdt-0.6b-v3"],
    settings: { onboardingComplete: true },
    storage: { "wendro-onboarding-done": "true" },
    files: { "snippets.json": [{ id: "00000000-0000-4000-8000-000000000003", trigger: "form", title: "Form", body: "Dear {name}," }] },
  });
  await waitFor(async () => (await app.control("keyboard_taps")) === 1, { what: "the expander's keyboard tap" });
  await app.control("type_text", { text: "/form " });
  await waitFor(() => app.urls["snippet-form"], { what: "the snippet form's window" });
  return app;
}

// Notes the first frame after a page's scripts ran, for the pages that paint nothing while idle
// (the transparent overlay and form), which then have no "first-paint" entry.
export async function firstFrameProbe(context) {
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

// The page's first paint in ms: the browser's "first-paint" entry for a page that paints on its
// own, else the first frame after its scripts ran; null while there is none yet.
export const paintOf = (page, paints) =>
  page.evaluate((paints) => {
    if (paints) return performance.getEntriesByType("paint").find((e) => e.name === "first-paint")?.startTime ?? null;
    return window.__wendroFirstFrame ?? null;
  }, paints);

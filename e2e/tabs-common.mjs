// Helpers the settings tabs' cases share: a program with the onboarding done and the tab view
// open, screenshots in both themes, and the settings file compared key by key.
import { assertEqual, waitFor } from "./harness.mjs";

export const DONE = { onboardingComplete: true };

// Starts the program with the onboarding done, opens the settings window on one tab.
// `before(app)` runs once the program is up, before the page opens (to write data files).
// `hold` names commands whose answers the case releases itself (harness holdAnswers).
export async function openTab(t, tab, { before, hold, ...opts } = {}) {
  const app = await t.start({
    models: ["parakeet-tdt-0.6b-v3"],
    ...opts,
    settings: { ...DONE, ...(opts.settings ?? {}) },
    storage: { "wendro-onboarding-done": "true", ...(opts.storage ?? {}) },
  });
  await before?.(app);
  const page = await app.open("settings", { hold });
  await page.locator('[data-view="tabs"]').waitFor();
  if (tab !== "general") await page.click(`[data-tab="${tab}"]`);
  await page.locator(`[data-tab="${tab}"][aria-selected="true"]`).waitFor();
  return { app, page };
}

// One screenshot in the light and one in the dark theme (the settings' "system" theme follows the
// emulated appearance).
export async function shotThemes(app, page, name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await waitFor(async () => (await page.evaluate(() => document.documentElement.getAttribute("data-theme"))) === (scheme === "light" ? "light" : null), {
      what: `the ${scheme} theme`,
    });
    await app.shot(page, `${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: null });
}

// Waits until settings.json holds `changes`, then checks every other key kept its value in `before`.
export async function waitSettings(app, before, changes, what) {
  const now = await waitFor(
    () => {
      const s = app.readJson("settings.json");
      return Object.entries(changes).every(([k, v]) => JSON.stringify(s[k]) === JSON.stringify(v)) && s;
    },
    { what: `${what}: settings.json with ${JSON.stringify(changes)}` },
  );
  const expected = { ...before, ...changes };
  assertEqual(Object.keys(now).sort(), Object.keys(expected).sort(), `${what}: keys`);
  for (const k of Object.keys(expected)) assertEqual(now[k], expected[k], `${what}: ${k}`);
  return now;
}

// Page errors other than the console lines a case provokes on purpose.
export const unexpectedErrors = (page, allowed = []) => page.errors.filter((e) => !allowed.some((a) => e.includes(a)));

// A shortcut field heeds a press outside it only once a page timer after it began recording has
// put its capturing "mousedown" listener on the window. pressWatchers(page) wraps the page's
// addEventListener to count those and returns the count so far; pressWatched(page, since) waits
// until one more is in place.
export const pressWatchers = (page) =>
  page.evaluate(() => {
    if (window.__pressWatchers === undefined) {
      window.__pressWatchers = 0;
      const add = window.addEventListener;
      window.addEventListener = function (type, listener, options) {
        if (type === "mousedown" && (options === true || options?.capture)) window.__pressWatchers++;
        return add.call(this, type, listener, options);
      };
    }
    return window.__pressWatchers;
  });
export const pressWatched = (page, since) =>
  waitFor(() => page.evaluate((n) => window.__pressWatchers > n, since), { what: "the field to watch presses outside it" });

// The settings window's frame: what a first start shows, the tab view, the theme.
import { assert, assertEqual, test, waitFor } from "./harness.mjs";

test("a first start shows the onboarding after the loading view", async (t) => {
  const app = await t.start();
  const win = await app.control("window", { label: "settings" });
  assert(win.visible, "the settings window is shown on a first start");
  const page = await app.open("settings");
  await page.locator('[data-view="onboarding"]').waitFor();
  await app.shot(page, "onboarding");
  assertEqual(page.errors, [], "page errors");
});

test("with onboarding done the tab view shows six tabs", async (t) => {
  const app = await t.start({
    models: ["parakeet-tdt-0.6b-v3"],
    storage: { "wendro-onboarding-done": "true" },
  });
  const page = await app.open("settings");
  await page.locator('[data-view="tabs"]').waitFor();
  const labels = await page.locator(".tab").allTextContents();
  assertEqual(labels, ["Settings", "Modes", "Snippets", "Words", "Read Aloud", "History"], "tabs");
  await app.shot(page, "tabs");
  for (const id of ["modes", "history"]) {
    await page.click(`[data-tab="${id}"]`);
    await waitFor(() => page.locator(`[data-tab="${id}"][aria-selected="true"]`).count());
  }
  assertEqual(page.errors, [], "page errors");
});

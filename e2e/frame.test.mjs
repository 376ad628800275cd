// The settings window's frame: what a first start shows, the tab view, the theme.
import { join } from "node:path";
import { ARTIFACTS, DEFAULT_SETTINGS, assert, assertEqual, openMocked, test, waitFor } from "./harness.mjs";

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

// The core played by the test: get_settings fails at first. The page says so and saves nothing
// (no placeholder record over the user's settings); once a read succeeds, the change is saved on
// the record read, with only its own key changed.
test("a failed settings read shows an error and saves nothing until a read succeeds", async (t) => {
  const STORED = { ...DEFAULT_SETTINGS, onboardingComplete: true, theme: "system", hotkey: "Alt+J", language: "fr" };
  let readable = false;
  const page = await openMocked(t, "index.html", {
    get_settings: () => {
      if (!readable) throw "Cannot read settings.json: Permission denied";
      return STORED;
    },
    update_settings: () => null,
    get_model_catalog: () => [],
    get_downloaded_models: () => [],
    get_active_model: () => "",
    get_input_devices: () => [],
    check_llm_ready: () => false,
    "plugin:event|listen": () => 1,
    "plugin:event|unlisten": () => null,
    "plugin:updater|check": () => null,
  }, { viewport: { width: 560, height: 720 } });
  await page.evaluate(() => localStorage.setItem("wendro-onboarding-done", "true"));
  await page.reload({ waitUntil: "load" });
  const banner = page.locator(".frame-error");
  await banner.filter({ hasText: "Your settings could not be read, so changes are not saved: Cannot read settings.json: Permission denied" }).waitFor();
  await page.click('[data-segmented="theme"] [data-value="dark"]');
  await page.waitForTimeout(300);
  assertEqual(page.calls.filter((c) => c.cmd === "update_settings").length, 0, "nothing saved while unread");
  await page.screenshot({ path: join(ARTIFACTS, "frame", "a-failed-settings-read", "error.png"), animations: "disabled" });
  readable = true;
  await page.click('[data-segmented="theme"] [data-value="light"]');
  await waitFor(() => page.calls.some((c) => c.cmd === "update_settings"), { what: "the save after a good read" });
  const saved = page.calls.filter((c) => c.cmd === "update_settings");
  assertEqual(saved.length, 1, "one save");
  assertEqual(saved[0].args.settings, { ...STORED, theme: "light" }, "the record read, with the change");
  await banner.waitFor({ state: "detached" });
});


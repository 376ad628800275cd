// The settings window's frame: what a first start shows, the tab view, the theme.
import { join } from "node:path";
import { ARTIFACTS, DEFAULT_SETTINGS, assert, assertEqual, openMocked, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors } from "./tabs-common.mjs";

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
  // All six whole at the window's default width, in the fonts of the system.
  const bar = await page.locator(".tab-bar").evaluate((el) => {
    const edge = el.getBoundingClientRect().right;
    return { width: innerWidth, overflow: el.scrollWidth - el.clientWidth, last: [...el.children].at(-1).getBoundingClientRect().right - edge };
  });
  assertEqual(bar.width, 560, "the window's default width");
  assert(bar.overflow <= 0 && bar.last <= 0, `the tab bar cuts its last tab: ${JSON.stringify(bar)}`);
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


// Every tab with something in it, in the light and the dark theme, for a look at the screenshots
// (build/e2e-artifacts/frame/every-tab-.../<tab>-<theme>.png).
test("every tab in both themes", async (t) => {
  const { app, page } = await openTab(t, "general", {
    files: {
      "snippets.json": [
        { id: "00000000-0000-4000-8000-000000000021", trigger: "sig", title: "Signature", body: "Best regards,\nAnn Example" },
        { id: "00000000-0000-4000-8000-000000000022", trigger: "addr", title: "Address", body: "1 Main Street\nSpringfield\n{clipboard}\nfourth line" },
      ],
      "history.json": [
        { id: "00000000-0000-4000-8000-000000000031", text: "And so, my fellow Americans, ask not what your country can do for you.", engineId: "parakeet-tdt-0.6b-v3", enhanced: false, timestamp: "2026-12-17T03:00:00Z", durationMs: 4200 },
        { id: "00000000-0000-4000-8000-000000000032", text: "Meeting moved to Thursday.", engineId: "parakeet-tdt-0.6b-v3", enhanced: true, timestamp: "2026-12-16T18:30:00Z", durationMs: 1800 },
      ],
    },
  });
  for (const tab of ["general", "modes", "snippets", "vocabulary", "voice", "history"]) {
    await page.click(`[data-tab="${tab}"]`);
    await page.locator(`[data-tab="${tab}"][aria-selected="true"]`).waitFor();
    if (tab === "vocabulary") {
      for (const w of ["Kubernetes", "Dr. Smith"]) {
        await page.fill('input[name="word"]', w);
        await page.press('input[name="word"]', "Enter");
        await page.locator(`[data-word="${w}"]`).waitFor();
      }
    }
    if (tab === "snippets") await page.locator(".snippet-card").nth(1).waitFor();
    if (tab === "history") await page.locator(".history-entry").nth(1).waitFor();
    if (tab === "modes") await page.locator('[data-working="builtin-default"]').waitFor();
    await shotThemes(app, page, tab);
  }
  assertEqual(unexpectedErrors(page), [], "page errors");
});

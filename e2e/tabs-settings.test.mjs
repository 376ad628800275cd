// The Settings tab: every control saves the whole record with only its own keys changed.
import { assert, assertEqual, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors, waitSettings } from "./tabs-common.mjs";

const field = (page, name) => page.locator(`[data-field="${name}"]`);

async function record(page, name, keys) {
  await page.click(`[data-shortcut="${name}"] .shortcut-field`);
  await page.locator(`[data-shortcut="${name}"] .shortcut-field.recording`).waitFor();
  await page.keyboard.press(keys);
}

test("each Settings-tab control is saved with the other keys unchanged", async (t) => {
  const { app, page } = await openTab(t, "general", { models: ["parakeet-tdt-0.6b-v3", "parakeet-eou-120m"] });
  await field(page, "listening-model").locator('[data-model="parakeet-tdt-0.6b-v3"] .badge-active').waitFor();
  await page.locator(".version").filter({ hasText: /^v\d/ }).waitFor();
  await shotThemes(app, page, "filled");
  let s = app.readJson("settings.json");

  // Listening
  await page.selectOption('select[name="language"]', "de");
  s = await waitSettings(app, s, { language: "de" }, "language");
  await page.locator('[data-notice="language-english-only"]').waitFor();
  const mics = await page.locator('select[name="inputDevice"] option').evaluateAll((o) => o.map((x) => x.value));
  assertEqual(mics[0], "", "the first microphone is the system default");
  if (mics.length > 1) {
    await page.selectOption('select[name="inputDevice"]', mics[1]);
    s = await waitSettings(app, s, { inputDevice: mics[1] }, "microphone");
  }
  await page.selectOption('select[name="idleUnloadSecs"]', { label: "Never" });
  s = await waitSettings(app, s, { idleUnloadSecs: 0 }, "free memory after");

  // Writing: the voice command fields only while enhancement is on.
  assertEqual(await field(page, "voice-commands").count(), 0, "no voice commands with enhancement off");
  await page.click('[data-segmented="enhancementMode"] [data-value="full"]');
  s = await waitSettings(app, s, { enhancementMode: "full" }, "clean up");
  await page.locator('[data-notice="enhancement-skipped"]').waitFor();
  await page.locator('[data-notice="writing-model-missing"]').waitFor();
  await page.click('[data-switch="commandEnabled"]');
  s = await waitSettings(app, s, { commandEnabled: false }, "voice commands off");
  assertEqual(await field(page, "command-hotkey").count(), 0, "no command shortcut while off");
  await page.click('[data-switch="commandEnabled"]');
  s = await waitSettings(app, s, { commandEnabled: true }, "voice commands on");
  await record(page, "commandHotkey", "Control+Shift+KeyK");
  s = await waitSettings(app, s, { commandHotkey: "Ctrl+Shift+K" }, "command shortcut");

  // Shortcuts: the dictation shortcut and its style are registered again.
  await record(page, "hotkey", "Alt+KeyD");
  s = await waitSettings(app, s, { hotkey: "Alt+D" }, "dictation shortcut");
  await waitFor(async () => JSON.stringify(await app.control("shortcuts")).includes("Alt+D"), { what: "Alt+D registered" });
  await page.click('[data-segmented="hotkeyMode"] [data-value="toggle"]');
  s = await waitSettings(app, s, { hotkeyMode: "toggle" }, "shortcut style");
  assertEqual(await page.locator('[data-action="clear-mode-switcher"]').count(), 0, "no Clear link while empty");
  await record(page, "modeSwitcherHotkey", "Alt+KeyM");
  s = await waitSettings(app, s, { modeSwitcherHotkey: "Alt+M" }, "mode switcher");
  await page.click('[data-action="clear-mode-switcher"]');
  s = await waitSettings(app, s, { modeSwitcherHotkey: "" }, "mode switcher cleared");

  // General
  await page.click('[data-segmented="theme"] [data-value="light"]');
  s = await waitSettings(app, s, { theme: "light" }, "theme");
  assertEqual(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light", "applied at once");
  await page.click('[data-switch="autoStart"]');
  s = await waitSettings(app, s, { autoStart: true }, "launch at login");

  // Two quick changes in a row: the second is built on the first.
  await page.click('[data-segmented="theme"] [data-value="dark"]');
  await page.click('[data-switch="autoStart"]');
  s = await waitSettings(app, s, { theme: "dark", autoStart: false }, "two quick changes");

  // Activating a speech model resets the language to auto.
  await field(page, "listening-model").locator('[data-model="parakeet-eou-120m"] [data-action="use"]').click();
  s = await waitSettings(app, s, { activeModelId: "parakeet-eou-120m", language: "auto" }, "listening model");
  await page.locator('[data-language-select]').filter({ hasText: "English only" }).waitFor();

  // Acknowledgements open and close; Reset replays the onboarding and keeps the settings.
  await page.click(".credits-heading");
  assertEqual(await page.locator(".credit").count(), 6, "six acknowledgements");
  await page.click('[data-action="reset-onboarding"]');
  await page.locator('[data-view="onboarding"]').waitFor();
  const after = app.readJson("settings.json");
  for (const k of Object.keys(s)) if (!k.startsWith("onboarding")) assertEqual(after[k], s[k], `reset keeps ${k}`);
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 90000 });

test("the Settings tab on a fresh start, no models", async (t) => {
  const { app, page } = await openTab(t, "general", { models: [] });
  await field(page, "listening-model").locator('[data-model="whisper-tiny"]').waitFor();
  assert(await field(page, "listening-model").locator('[data-model="parakeet-tdt-0.6b-v3"].unavailable').count(), "not downloaded rows are dimmed");
  await shotThemes(app, page, "empty");
});

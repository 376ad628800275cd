// The Settings tab: every control saves the whole record with only its own keys changed.
import { assert, assertEqual, sleep, test, waitFor } from "./harness.mjs";
import { openTab, pressWatched, pressWatchers, shotThemes, unexpectedErrors, waitSettings } from "./tabs-common.mjs";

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
  // Kept while the onboarding reads the models too: the two downloaded ones are no completions.
  for (let i = 0; i < 6; ++i) {
    const after = app.readJson("settings.json");
    for (const k of Object.keys(s)) if (!k.startsWith("onboarding")) assertEqual(after[k], s[k], `reset keeps ${k}`);
    await sleep(250);
  }
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 90000 });

test("the Settings tab on a fresh start, no models", async (t) => {
  const { app, page } = await openTab(t, "general", { models: [] });
  await field(page, "listening-model").locator('[data-model="whisper-tiny"]').waitFor();
  assert(await field(page, "listening-model").locator('[data-model="parakeet-tdt-0.6b-v3"].unavailable').count(), "not downloaded rows are dimmed");
  await shotThemes(app, page, "empty");
});

// The recorder's key handling, and the dictation shortcut reaching the core's registration through
// update_hotkey: a shortcut the system refuses is kept in the field and the file, its row says that
// it is not active and why, and the next shortcut registers and clears that.
test("the shortcut recorder writes the dictation shortcut through update_hotkey", async (t) => {
  const { app, page } = await openTab(t, "general");
  const console = [];
  page.on("console", (m) => console.push(m.text()));
  await waitFor(async () => (await app.control("shortcuts")).includes("Alt+Space"), { what: "Alt+Space registered at start" });
  const caps = (name) => page.locator(`[data-shortcut="${name}"] .keycap`).allTextContents();
  let s = app.readJson("settings.json");

  // Refused by the system: the shortcut is saved, not registered, and the field keeps it.
  await app.control("refuse_shortcut", { shortcut: "Alt+K" });
  await record(page, "hotkey", "Shift"); // a modifier alone records nothing
  await page.keyboard.press("Tab"); // ignored, and the focus stays on the field
  assertEqual(await page.locator('[data-shortcut="hotkey"] .shortcut-field.recording').count(), 1, "still recording");
  assert(await page.locator('[data-shortcut="hotkey"] .shortcut-field').evaluate((el) => el === document.activeElement), "the focus stayed");
  await app.shot(page, "recording");
  await page.keyboard.press("Alt+KeyK");
  s = await waitSettings(app, s, { hotkey: "Alt+K" }, "refused shortcut saved");
  const refusal = await waitFor(() => console.find((l) => l.startsWith("Failed to save settings:")), { what: "the console line" });
  assert(refusal.includes("Failed to register shortcut") && refusal.includes("Alt+K"), `the core's refusal: ${refusal}`);
  assertEqual(await caps("hotkey"), ["Alt", "K"], "the field keeps the value");
  const notActive = field(page, "hotkey").locator("[role=alert]");
  await notActive.waitFor();
  const said = await notActive.textContent();
  assert(said.startsWith("Not active: Failed to register shortcut: ") && said.includes("Alt+K"), `the row says why: ${said}`);
  assertEqual(await page.locator("[role=alert]").count(), 1, "one message, on the shortcut's row");
  assert(!(await app.control("shortcuts")).includes("Alt+K"), "Alt+K is not registered");

  // Accepted: Command+Control+Option+Shift+5 keeps only Cmd, and the digit from its key code.
  await record(page, "hotkey", "Control+Meta+Alt+Shift+Digit5");
  s = await waitSettings(app, s, { hotkey: "Cmd+Alt+Shift+5" }, "accepted shortcut");
  await waitFor(async () => (await app.control("shortcuts")).includes("Alt+Shift+Super+5"), { what: "the new shortcut registered (Cmd as the Super key)" });
  assert(!(await app.control("shortcuts")).includes("Alt+Space"), "the old one is released");
  await notActive.waitFor({ state: "detached" });

  // A press outside the field ends recording without a change; Escape alone is a shortcut.
  const watchers = await pressWatchers(page);
  await record(page, "modeSwitcherHotkey", "Shift");
  await pressWatched(page, watchers);
  await page.click('[data-section="Shortcuts"] .section-title');
  await page.locator('[data-shortcut="modeSwitcherHotkey"] .shortcut-field.recording').waitFor({ state: "detached" });
  assertEqual(app.readJson("settings.json").modeSwitcherHotkey, "", "unchanged by the press outside");
  await record(page, "modeSwitcherHotkey", "Escape");
  s = await waitSettings(app, s, { modeSwitcherHotkey: "Escape" }, "Escape");
  await record(page, "modeSwitcherHotkey", "Alt+Numpad1");
  s = await waitSettings(app, s, { modeSwitcherHotkey: "Alt+Numpad1" }, "keypad key by its code");

  // "Use Fn/Globe": the Fn key goes to the keyboard tap.
  await page.click('[data-shortcut="hotkey"] .shortcut-field');
  await page.click('[data-shortcut="hotkey"] .shortcut-fn');
  s = await waitSettings(app, s, { hotkey: "Fn" }, "Fn");
  assertEqual(await caps("hotkey"), ["Fn"], "one Fn key cap");
  await page.locator('[data-shortcut="hotkey"] .shortcut-note').filter({ hasText: 'set "Press fn key to" → "Do Nothing"' }).waitFor();
  await waitFor(async () => (await app.control("keyboard_taps")) > 0, { what: "the Fn key's tap" });
  await app.shot(page, "fn-key");
  assertEqual(unexpectedErrors(page, ["Failed to save settings:"]), [], "page errors");
});

// A download's progress renders the tab again while a field records. The press outside comes in
// the same task as that render, before any timer of the page has run: the field still watches.
test("a press outside a recording field ends it right after a download re-renders the tab", async (t) => {
  const cases = [
    ["general", "hotkey", "parakeet-eou-120m", '[data-model="parakeet-eou-120m"] .progress-text'],
    ["voice", "ttsHotkey", "kokoro-v1-0-q8f16", '[data-model="kokoro-v1-0-q8f16"] .progress-text'],
    ["modes", "modeHotkey", "llm-qwen3-4b", '[data-notice="writing-model-missing"] .progress-text'],
  ];
  for (const [tab, name, modelId, shown] of cases) {
    const { app, page } = await openTab(t, tab);
    const before = app.readJson("settings.json");
    const field = page.locator(`[data-shortcut="${name}"] .shortcut-field`);
    const watchers = await pressWatchers(page);
    await field.click();
    await page.locator(`[data-shortcut="${name}"] .shortcut-field.recording`).waitFor();
    await pressWatched(page, watchers);
    await page.evaluate((selector) => {
      window.__pressed = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (document.querySelector(selector)?.textContent !== "40%") return;
          watch.disconnect();
          document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
          resolve(true);
        });
        watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
    }, shown);
    await app.emit("model-download-progress", { modelId, progress: 0.4, downloadedBytes: 40, totalBytes: 100 });
    await page.evaluate(() => window.__pressed);
    await page.locator(`[data-shortcut="${name}"] .shortcut-field.recording`).waitFor({ state: "detached" });
    assertEqual(app.readJson("settings.json"), before, `${tab}: nothing saved by the press`);
    assertEqual(unexpectedErrors(page), [], `${tab}: page errors`);
    await app.stop();
  }
});

test("on Linux the shortcut field offers no Fn/Globe key and no listener waits for one", async (t) => {
  const { app, page } = await openTab(t, "general", { settings: { hotkey: "Fn" }, env: { WENDRO_FAKE_SYSTEM: "linux" } });
  const recorder = page.locator('[data-shortcut="hotkey"]');
  // A stored Fn is shown as it is, without the macOS keyboard advice.
  assertEqual(await recorder.locator(".keycap").allTextContents(), ["Fn"], "the stored value");
  assertEqual(await recorder.locator(".shortcut-note").count(), 0, "no System Settings note");
  await recorder.locator(".shortcut-field").click();
  await recorder.locator(".shortcut-field.recording").waitFor();
  assertEqual(await recorder.locator(".shortcut-hint").textContent(), "Press shortcut", "the hint");
  assertEqual(await recorder.locator(".shortcut-fn").count(), 0, "no Use Fn/Globe button");
  await app.shot(page, "linux-recording");
  await page.keyboard.press("Alt+KeyD");
  await waitFor(() => app.readJson("settings.json").hotkey === "Alt+D", { what: "Alt+D saved" });
  assertEqual(app.output.filter((l) => l.includes("fn_key:")), [], "no Fn listener");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// The onboarding from a first start to its last step, against a local model hub.
import { join } from "node:path";
import { FIXTURES, assert, assertEqual, modelHub, test, waitFor } from "./harness.mjs";

const TDT_REPO = "istupakov/parakeet-tdt-0.6b-v3-onnx";

const step = (page) => page.locator("[data-view=onboarding]").getAttribute("data-step");
async function atStep(page, id) {
  await waitFor(async () => (await step(page)) === id, { what: `the step ${id}` });
}
const status = (page, name) => page.locator(`[data-permission="${name}"] .status, [data-permission="${name}"] button`).textContent();

test("onboarding from the first start to Start Dictating", async (t) => {
  const hub = await modelHub(t, { [TDT_REPO]: join(FIXTURES, "parakeet", "tdt") }, { delayMs: 400 });
  const app = await t.start({ env: { WENDRO_MODEL_HUB_URL: hub.url } });
  for (const name of ["microphone", "accessibility", "input_monitoring"])
    await app.control("set_permission", { name, granted: false });
  const page = await app.open("settings");

  // Welcome
  await atStep(page, "welcome");
  assertEqual(await page.locator(".title").textContent(), "Welcome to Wendro", "title");
  assertEqual(await page.locator(".feature-title").allTextContents(),
    ["Voice to Text", "On-device", "Real-time", "25+ Languages", "AI Enhancement", "Text to Speech"], "features");
  assertEqual(await page.locator(".feature-line").nth(1).textContent(), "Nothing leaves your computer", "on-device line");
  await app.shot(page, "1-welcome");
  await page.getByRole("button", { name: "Get started" }).click();

  // Permissions: all needed, then granted by an earlier installation (stale), then verified.
  await atStep(page, "permissions");
  await waitFor(async () => (await status(page, "Microphone")) === "Grant", { what: "Grant" });
  assertEqual(await status(page, "Accessibility"), "Open Settings", "accessibility needed");
  assertEqual(await page.locator(".hint").textContent(), "You can set these up later in your system settings.", "hint");
  assertEqual(await page.locator(".footer .primary").textContent(), "Skip for now", "footer");
  await app.shot(page, "2-permissions-needed");
  for (const name of ["microphone", "accessibility", "input_monitoring"])
    await app.control("set_permission", { name, granted: true });
  await waitFor(async () => (await status(page, "Accessibility")) === "Verify", { what: "Verify" });
  assertEqual(await status(page, "Microphone"), "Granted", "microphone granted");
  assert((await page.locator(".hint").textContent()).startsWith("Some permissions appear enabled from a previous install."), "stale hint");
  assertEqual(await page.locator('[data-permission="Accessibility"] button').getAttribute("title"),
    "Permission may be stale from a previous install. Click to verify in your system settings.", "Verify tooltip");
  assertEqual(await page.locator(".footer .primary").textContent(), "Continue", "footer with stale permissions");
  await page.waitForTimeout(1200);
  assertEqual(await step(page), "permissions", "no automatic advance while stale");
  await app.shot(page, "3-permissions-stale");
  await page.locator('[data-permission="Accessibility"] button').click();
  await page.locator('[data-permission="Input Monitoring"] button').click();
  const opened = await app.control("urls_opened");
  assert(opened.some((u) => u.includes("Privacy_Accessibility")), `the Accessibility pane was opened: ${opened}`);
  // Both pressed: the next poll reads "Granted" for all three and the step moves on 800 ms later.
  await atStep(page, "hotkey");

  // Shortcut: Command+Control+K records Cmd+K; Option+T records Alt+T; the style is saved.
  await page.locator('[data-shortcut="hotkey"] .shortcut-field').click();
  await page.locator(".shortcut-field.recording").waitFor();
  await app.shot(page, "4-hotkey-recording");
  await page.keyboard.press("Shift"); // a modifier alone records nothing
  assert(await page.locator(".shortcut-field.recording").count(), "still recording after Shift alone");
  await page.keyboard.press("Alt+KeyT");
  await waitFor(() => app.readJson("settings.json").hotkey === "Alt+T", { what: "hotkey Alt+T saved" });
  assertEqual(await page.locator(".shortcut-field .keycap").allTextContents(), ["Alt", "T"], "key caps");
  await page.locator('[data-shortcut="hotkey"] .shortcut-field').click();
  await page.locator(".shortcut-field.recording").waitFor();
  await page.keyboard.press("Control+Meta+KeyK");
  await waitFor(() => app.readJson("settings.json").hotkey === "Cmd+K", { what: "hotkey Cmd+K saved" });
  await page.locator('.segment[data-value="toggle"]').click();
  await waitFor(() => app.readJson("settings.json").hotkeyMode === "toggle", { what: "toggle saved" });
  assertEqual(await page.locator(".hint").textContent(), "Press once to start, press again to stop.", "toggle hint");
  assertEqual(app.readJson("settings.json").onboardingStep, "hotkey", "the step is kept in the settings");
  await app.shot(page, "5-hotkey");
  await page.getByRole("button", { name: "Continue" }).click();

  // Speech model: the list, then the download view, then Continue.
  await atStep(page, "model");
  await page.locator(".model-row").first().waitFor();
  assertEqual(await page.locator(".model-row.selected").getAttribute("data-model"), "parakeet-tdt-0.6b-v3", "selected");
  assertEqual(await page.locator(".footer .primary").textContent(), "Download 670 MB", "download button");
  await app.shot(page, "6-model-list");
  await page.locator(".footer .primary").click();
  await page.locator(".download-view").waitFor();
  assert((await page.locator(".downloading-line").textContent()) === "Downloading Parakeet TDT v3...", "download line");
  await app.shot(page, "7-model-downloading");
  await waitFor(async () => (await page.locator(".footer .primary").textContent()) === "Continue", {
    timeoutMs: 30000,
    what: "the download to finish",
  });
  await waitFor(() => app.readJson("settings.json").activeModelId === "parakeet-tdt-0.6b-v3", { what: "activation" });
  assert(await page.locator('.model-row[data-model="parakeet-tdt-0.6b-v3"] .ready-tag').count(), "Ready tag");
  await page.getByRole("button", { name: "Continue" }).click();

  // Extras, then the summary.
  await atStep(page, "extras");
  assertEqual(await page.locator(".extra .card-title").allTextContents(), ["Read Aloud", "Text Enhancement"], "extras");
  await app.shot(page, "8-extras");
  await page.getByRole("button", { name: "Continue" }).click();
  await atStep(page, "ready");
  assertEqual(await page.locator(".ready-keys .keycap").allTextContents(), ["Cmd", "K"], "shortcut key caps");
  const rows = await page.locator(".summary-row").evaluateAll((r) =>
    r.map((x) => [x.dataset.row, x.querySelector(".summary-value").textContent]));
  assertEqual(rows, [
    ["Microphone", "Ready"], ["Accessibility", "Ready"], ["Input Monitoring", "Ready"], ["Shortcut", "Cmd+K"],
    ["Speech Model", "Parakeet TDT v3"], ["Read Aloud", "Later"], ["Enhancement", "Later"],
  ], "summary");
  await app.shot(page, "9-ready");
  assertEqual((await app.control("window", { label: "overlay" })).visible, false, "overlay hidden before the end");
  await page.getByRole("button", { name: "Start Dictating" }).click();

  await page.locator("[data-view=tabs]").waitFor();
  await waitFor(() => app.readJson("settings.json").onboardingComplete === true, { what: "onboardingComplete" });
  assertEqual(app.readJson("settings.json").onboardingStep, "", "step cleared");
  await waitFor(async () => (await app.control("window", { label: "overlay" })).visible, { what: "the overlay shown" });
  assertEqual(await page.evaluate(() => [localStorage.getItem("wendro-onboarding-done"), localStorage.getItem("wendro-onboarding-step")]),
    ["true", null], "web storage");
  const shortcuts = await app.control("shortcuts");
  // Command is the Super key here.
  assert(shortcuts.includes("Super+K"), `the chosen shortcut is registered: ${JSON.stringify(shortcuts)}`);
  await app.shot(page, "10-tabs");
  assertEqual(page.errors, [], "page errors");
}, { timeoutMs: 120000 });

// On Linux a check says what the display server offers now: a permission it reports is granted,
// never left over from an earlier install, and nothing is opened to verify it.
test("on Linux the permissions reported are granted, with no stale hint and no Verify", async (t) => {
  const app = await t.start({ env: { WENDRO_FAKE_SYSTEM: "linux" } });
  for (const name of ["microphone", "accessibility", "input_monitoring"])
    await app.control("set_permission", { name, granted: false });
  const page = await app.open("settings");
  await atStep(page, "welcome");
  await page.getByRole("button", { name: "Get started" }).click();
  await atStep(page, "permissions");
  await waitFor(async () => (await status(page, "Accessibility")) === "Open Settings", { what: "needed" });
  for (const name of ["microphone", "accessibility", "input_monitoring"])
    await app.control("set_permission", { name, granted: true });
  await waitFor(async () => (await status(page, "Accessibility")) === "Granted", { what: "Granted" });
  assertEqual(await status(page, "Input Monitoring"), "Granted", "input monitoring");
  assert(!(await page.locator(".hint").textContent()).startsWith("Some permissions appear"), "no stale hint");
  await atStep(page, "hotkey");
  assertEqual(await app.control("urls_opened"), [], "nothing opened");
});

test("web storage lost with a model downloaded: the onboarding is skipped", async (t) => {
  const app = await t.start({ models: ["parakeet-tdt-0.6b-v3"] });
  const page = await app.open("settings");
  await page.locator("[data-view=tabs]").waitFor();
  await waitFor(() => app.readJson("settings.json").onboardingComplete === true, { what: "onboardingComplete" });
  await waitFor(async () => (await app.control("window", { label: "overlay" })).visible, { what: "the overlay shown" });
});

test("a stored step resumes the onboarding there", async (t) => {
  const app = await t.start({ storage: { "wendro-onboarding-step": "model" } });
  const page = await app.open("settings");
  await atStep(page, "model");
  assertEqual(await page.locator(".dot.dotDone").count(), 3, "three earlier steps done");
  await page.getByRole("button", { name: "Back" }).click();
  await atStep(page, "hotkey");
  await waitFor(() => app.readJson("settings.json").onboardingStep === "hotkey", { what: "the step saved" });
});

// Both themes: the primary button is white with black text, "Back" a quiet text button.
test("the onboarding's primary button is white with black text in both themes", async (t) => {
  for (const theme of ["light", "dark"]) {
    const app = await t.start({ settings: { theme }, storage: { "wendro-onboarding-step": "hotkey" } });
    const page = await app.open("settings");
    await atStep(page, "hotkey");
    const colours = (selector) => page.locator(selector).evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
    assertEqual(await colours(".footer .primary"), ["rgb(255, 255, 255)", "rgb(0, 0, 0)"], `${theme}: primary button`);
    assertEqual((await colours(".footer .back"))[0], "rgba(0, 0, 0, 0)", `${theme}: Back has no background`);
    await app.shot(page, `hotkey-${theme}`);
    await app.stop();
  }
});

// The onboarding's sheet and the tabs' share class names (.dot, .model-row, .hint): each view's
// rules apply in that view only.
test("the onboarding keeps its own look beside the tabs' styles", async (t) => {
  const app = await t.start({ settings: { theme: "dark" }, storage: { "wendro-onboarding-step": "model" } });
  const page = await app.open("settings");
  await atStep(page, "model");
  const row = page.locator('.model-row[data-model="parakeet-tdt-0.6b-v3"]');
  const name = await row.locator(".model-name").boundingBox();
  const meta = await row.locator(".model-meta").boundingBox();
  assert(meta.y >= name.y + name.height - 0.5, `a model's second line sits under its name (${JSON.stringify({ name, meta })})`);
  // The dots ease into the theme's colour and the current step's width: read them once that has ended.
  await page.locator(".rail .dot").evaluateAll((d) => Promise.all(d.flatMap((x) => x.getAnimations().map((a) => a.finished))));
  const dots = await page.locator(".rail .dot").evaluateAll((d) => d.map((x) => [getComputedStyle(x).backgroundColor, x.getBoundingClientRect().width]));
  const text = await page.locator(".title").evaluate((el) => getComputedStyle(el).color);
  assert(dots.every(([colour]) => colour === text), `the rail's dots are drawn in the text colour ${text}: ${JSON.stringify(dots)}`);
  assertEqual(dots.map(([, w]) => w), [6, 6, 6, 20, 6, 6], "the current step's dot is the wide one");
  await app.shot(page, "model-list");
});

// Two speech models on disk and the later one active: the summary names the first in catalog order,
// and that is the model active after "Start Dictating", whether the onboarding resumes at the model
// step or at the extras step. Models on disk before the onboarding showed are no completions: the
// settings stay as they are until then.
test("the summary's speech model is the active one after Start Dictating", async (t) => {
  const cases = [
    ["model", ["parakeet-tdt-0.6b-v3", "parakeet-eou-120m"], ["Continue", "Continue"]],
    ["extras", ["parakeet-tdt-0.6b-v3", "parakeet-eou-120m", "kokoro-v1-0-q8f16"], ["Continue"]],
  ];
  for (const [resumeAt, models, clicks] of cases) {
    const app = await t.start({
      models,
      settings: { activeModelId: "parakeet-eou-120m", onboardingStep: resumeAt },
      storage: { "wendro-onboarding-step": resumeAt },
    });
    const page = await app.open("settings");
    await atStep(page, resumeAt);
    for (const label of clicks) {
      const from = await step(page);
      await page.getByRole("button", { name: label, exact: true }).click();
      await waitFor(async () => (await step(page)) !== from, { what: `the step after ${from}` });
    }
    await atStep(page, "ready");
    await waitFor(() => app.readJson("settings.json").onboardingStep === "ready", { what: `${resumeAt}: the step saved` });
    assertEqual(app.readJson("settings.json").activeModelId, "parakeet-eou-120m", `${resumeAt}: unchanged before the end`);
    const summary = Object.fromEntries(await page.locator(".summary-row").evaluateAll((r) =>
      r.map((x) => [x.dataset.row, x.querySelector(".summary-value").textContent])));
    assertEqual(summary["Speech Model"], "Parakeet TDT v3", `${resumeAt}: the summary's speech model`);
    await page.getByRole("button", { name: "Start Dictating" }).click();
    await page.locator("[data-view=tabs]").waitFor();
    await waitFor(() => app.readJson("settings.json").onboardingComplete === true, { what: "onboardingComplete" });
    assertEqual(app.readJson("settings.json").activeModelId, "parakeet-tdt-0.6b-v3", `${resumeAt}: the active model`);
    await page.locator('.model-row.active[data-model="parakeet-tdt-0.6b-v3"]').waitFor();
    assertEqual(page.errors, [], `${resumeAt}: page errors`);
    await app.stop();
  }
}, { timeoutMs: 90000 });

// A model downloaded on the model step becomes active; the steps saved afterwards (whole records
// from the onboarding's copy of the settings) keep it instead of putting the earlier model back.
test("a model downloaded in the onboarding stays active through the later steps", async (t) => {
  const hub = await modelHub(t, { [TDT_REPO]: join(FIXTURES, "parakeet", "tdt") });
  const app = await t.start({
    env: { WENDRO_MODEL_HUB_URL: hub.url },
    settings: { activeModelId: "whisper-small", onboardingStep: "model" },
    storage: { "wendro-onboarding-step": "model" },
  });
  const page = await app.open("settings");
  await atStep(page, "model");
  await page.locator('.model-row[data-model="parakeet-tdt-0.6b-v3"]').click();
  await page.locator(".footer .primary").filter({ hasText: "Download" }).click();
  await page.locator(".footer .primary").filter({ hasText: "Continue" }).waitFor({ timeout: 30000 });
  await waitFor(() => app.readJson("settings.json").activeModelId === "parakeet-tdt-0.6b-v3", { what: "the activation" });
  await page.getByRole("button", { name: "Continue" }).click();
  await atStep(page, "extras");
  await waitFor(() => app.readJson("settings.json").onboardingStep === "extras", { what: "the extras step saved" });
  assertEqual(app.readJson("settings.json").activeModelId, "parakeet-tdt-0.6b-v3", "the active model after the step was saved");
  await page.getByRole("button", { name: "Continue" }).click();
  await atStep(page, "ready");
  await waitFor(() => app.readJson("settings.json").onboardingStep === "ready", { what: "the ready step saved" });
  assertEqual(app.readJson("settings.json").activeModelId, "parakeet-tdt-0.6b-v3", "the active model at the summary");
  assertEqual(page.errors, [], "page errors");
}, { timeoutMs: 90000 });

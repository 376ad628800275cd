// The overlay: the recording pill, the read-aloud panel and the mode picker, driven by events
// from the control channel and by the real dictation road on the fake platform.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, BUILD, stallFrames, test, waitFor } from "./harness.mjs";

const VIEW = { width: 1280, height: 720 };
const done = { onboardingComplete: true };

async function overlay(t, opts = {}) {
  const app = await t.start({ models: ["parakeet-tdt-0.6b-v3"], ...opts });
  const page = await app.open("overlay", { viewport: VIEW });
  // The page subscribes at load: events sent before that would be missed.
  for (const e of ["recording-started", "tts-word", "show-mode-picker", "mode-changed"])
    await app.waitListening("overlay", e);
  return { app, page };
}

const stateOf = (page) => page.locator(".overlay").getAttribute("data-state");

test("the pill follows a recording's events, with the mode badge and the live text", async (t) => {
  const { app, page } = await overlay(t);
  assertEqual(await page.locator(".pill").count(), 0, "pill while idle");
  await app.emit("recording-started", { modeId: "builtin-email", modeName: "Email", modeIcon: "mail" });
  await page.locator(".pill").waitFor();
  assertEqual(await page.locator(".status-word").textContent(), "Listening", "status word");
  assertEqual(await page.locator(".mode-name").textContent(), "Email", "badge");
  assertEqual(await page.locator(".mode-badge svg").getAttribute("data-icon"), "mail", "badge icon");
  await app.emit("audio-level", { level: 0.9 });
  await page.waitForTimeout(150);
  await app.shot(page, "listening", { transparent: true });
  await app.emit("streaming-partial", { text: "   " });
  await page.waitForTimeout(100);
  assertEqual(await page.locator(".live-text").count(), 0, "a blank partial shows no text");
  await app.emit("streaming-partial", { text: "hello world this is a test" });
  await page.locator(".live-text").waitFor();
  assertEqual((await page.locator(".live-text").textContent()).trim(), "hello world this is a test", "live text");
  assertEqual(await page.locator(".status-word").textContent(), "", "no status word once text arrives");
  await app.shot(page, "live-text", { transparent: true });
  await app.emit("enhancing-started");
  await page.locator(".pill.enhancing").waitFor();
  assertEqual(await page.locator(".status-word").textContent(), "Enhancing", "enhancing");
  await app.shot(page, "enhancing", { transparent: true });
  await app.emit("enhancing-completed", { text: "Hello world." });
  await page.locator(".pill").waitFor({ state: "detached" });
  // A start without a payload keeps the badge; "mode-changed" replaces it.
  await app.emit("recording-started");
  await page.locator(".pill").waitFor();
  assertEqual(await page.locator(".mode-name").textContent(), "Email", "badge kept");
  await app.emit("mode-changed", { id: "builtin-code", name: "Code", icon: "code" });
  await waitFor(async () => (await page.locator(".mode-name").textContent()) === "Code", { what: "the new badge" });
  await app.emit("recording-stopped", { text: "done" });
  await page.locator(".pill").waitFor({ state: "detached" });
  await app.emit("recording-started");
  await app.emit("transcription-error", { error: "No speech model" });
  await waitFor(async () => (await stateOf(page)) === "idle", { what: "idle after an error" });
  assertEqual(page.errors, [], "page errors");
});

test("markup in a live transcript and in a mode name is shown as text", async (t) => {
  const { app, page } = await overlay(t);
  const evil = `<img src=x onerror="document.title='pwned'"><b>bold</b>`;
  await app.emit("recording-started", { modeId: "m", modeName: `<i>Slack</i> & ${evil}`, modeIcon: "<svg>" });
  await app.emit("streaming-partial", { text: `say ${evil} $& done` });
  await page.locator(".live-text").waitFor();
  assertEqual((await page.locator(".live-text").textContent()).trim(), `say ${evil} $& done`, "live text as typed");
  assertEqual(await page.locator(".mode-name").textContent(), `<i>Slack</i> & ${evil}`, "mode name as text");
  assertEqual(await page.locator(".overlay img, .overlay b, .overlay i").count(), 0, "no element from the text");
  assertEqual(await page.locator(".mode-badge svg").getAttribute("data-icon"), "mic", "an unknown icon draws the microphone");
  assert((await page.title()) !== "pwned", "no script ran");
  await app.shot(page, "markup-as-text", { transparent: true });
});

test("the read-aloud panel highlights the words spoken and stops", async (t) => {
  const { app, page } = await overlay(t);
  await app.emit("tts-word", { sentenceIndex: 0, wordIndex: 0 });
  await app.emit("tts-loading");
  await page.locator(".tts-panel").waitFor();
  assertEqual(await page.locator(".tts-label").textContent(), "Preparing", "label");
  assertEqual(await page.locator(".tts-body").count(), 0, "no body before the text");
  await app.shot(page, "preparing", { transparent: true });
  await app.emit("tts-text", { text: "One two three. Four five.", sentences: ["One two  three.", "Four five."] });
  await app.emit("tts-started");
  await waitFor(async () => (await page.locator(".tts-label").textContent()) === "Reading", { what: "Reading" });
  await app.emit("tts-word", { sentenceIndex: 0, wordIndex: 2 });
  await waitFor(async () => (await page.locator(".word.active").textContent()) === "three. ", { what: "the active word" });
  assertEqual(await page.locator(".word.spoken").allTextContents(), ["One ", "two "], "spoken words");
  assertEqual(await page.locator(".word.pending").allTextContents(), ["Four ", "five. "], "pending words");
  await app.shot(page, "reading-full-text", { transparent: true });
  await page.click(".tts-view");
  await page.locator(".tts-panel.focus").waitFor();
  assertEqual(await page.locator(".focus-word").textContent(), "three.", "focus word");
  assertEqual(await page.locator(".focus-next").textContent(), "Four", "next word from the next sentence");
  await app.emit("tts-word", { sentenceIndex: 1, wordIndex: 1 });
  await waitFor(async () => (await page.locator(".focus-word").textContent()) === "five.", { what: "last word" });
  assertEqual(await page.locator(".focus-next").textContent(), "", "nothing after the last word");
  await app.shot(page, "reading-focus-word", { transparent: true });
  await app.control("clear_events");
  await page.click(".tts-stop");
  await page.locator(".tts-panel").waitFor({ state: "detached" });
  await waitFor(async () => (await app.events("tts-done")).length === 1, { what: "stop_speaking's tts-done" });
  // The view stays the focus word from one read-aloud to the next.
  await app.emit("tts-loading");
  await page.locator(".tts-panel.focus").waitFor();
  await app.emit("tts-error", "The voice model is not downloaded");
  await page.locator(".tts-panel").waitFor({ state: "detached" });
  assertEqual(page.errors, [], "page errors");
});

test("the mode picker opens, moves, chooses by key and by digit, and closes", async (t) => {
  const { app, page } = await overlay(t);
  await app.emit("show-mode-picker");
  await page.locator(".picker-card").waitFor();
  const names = await page.locator(".picker-name").allTextContents();
  assert(names.length >= 5, `the built-in modes are listed: ${names}`);
  assertEqual(await page.locator(".picker-row.highlighted .picker-name").textContent(), names[0], "active mode highlighted");
  assertEqual(await page.locator(".picker-row").first().locator(".picker-active").count(), 1, "green dot");
  await app.shot(page, "picker", { transparent: true });
  await stallFrames(page); // Enter right after the arrows chooses the row they highlighted
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assertEqual(await page.locator(".picker-row.highlighted .picker-name").textContent(), names[2], "highlight moved");
  const ids = await page.locator(".picker-row").evaluateAll((rows) => rows.map((r) => r.dataset.mode));
  await page.keyboard.press("Enter");
  await page.locator(".picker-card").waitFor({ state: "detached" });
  assertEqual(app.readJson("settings.json").activeModeId, ids[2], "the chosen mode is saved");
  await app.emit("show-mode-picker");
  await page.locator(".picker-card").waitFor();
  assertEqual(await page.locator(".picker-row.highlighted .picker-name").textContent(), names[2], "opens on the active mode");
  await page.keyboard.press("0");
  await page.keyboard.press("9");
  assert(await page.locator(".picker-card").isVisible(), "0 and an out-of-range digit do nothing");
  await page.keyboard.press("2");
  await page.locator(".picker-card").waitFor({ state: "detached" });
  await waitFor(() => app.readJson("settings.json").activeModeId === ids[1], { what: "mode 2 saved" });
  await app.emit("show-mode-picker");
  await page.locator(".picker-card").waitFor();
  await page.mouse.click(10, 10); // the backdrop
  await page.locator(".picker-card").waitFor({ state: "detached" });
  await page.keyboard.press("Escape"); // closed: nothing happens
  assertEqual(page.errors, [], "page errors");
});

test("a real dictation drives the pill: started, live text, stopped", async (t) => {
  const audio = join(BUILD, "fixtures", "audio", "jfk_44100_1ch.wav");
  assert(existsSync(audio), `the audio fixture ${audio} is built`);
  // Onboarding done: start-up registers the shortcuts.
  const { app, page } = await overlay(t, { settings: done, env: { WENDRO_AUDIO_INPUT_FILE: audio } });
  const hotkey = app.readJson("settings.json").hotkey ?? "Alt+Space";
  await app.control("press_shortcut", { shortcut: hotkey });
  await page.locator(".pill").waitFor();
  await waitFor(async () => (await page.locator(".live-text").textContent().catch(() => "")).includes("the cat sat on the mat"), {
    timeoutMs: 60000,
    what: "the live transcript",
  });
  await app.shot(page, "real-recording", { transparent: true });
  await app.control("release_shortcut", { shortcut: hotkey });
  const ends = await waitFor(
    async () => {
      const names = (await app.events()).map((e) => e.event);
      return names.some((n) => n === "recording-stopped" || n === "transcription-error") && names;
    },
    { timeoutMs: 60000, what: "the end of the recording" },
  );
  assertEqual(ends.filter((n) => n === "recording-stopped").length, 1, `one recording-stopped among ${ends}`);
  await page.locator(".pill").waitFor({ state: "detached" });
}, { timeoutMs: 90000 });

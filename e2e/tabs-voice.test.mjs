// The Read Aloud tab without the voice model: the fallback voices, the settings it saves, and a
// failed download giving the button back.
import { copyFileSync } from "node:fs";
import { createServer } from "node:http";
import { assert, assertEqual, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors, waitSettings } from "./tabs-common.mjs";

test("read aloud settings are saved; without the model Speak is disabled", async (t) => {
  const server = createServer((req, res) => {
    res.writeHead(404);
    res.end("Entry not found");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  t.cleanup(() => new Promise((r) => server.close(r)));
  const { app, page } = await openTab(t, "voice", { env: { WENDRO_MODEL_HUB_URL: `http://127.0.0.1:${server.address().port}` } });
  await page.locator('[data-model="kokoro-v1-0-q8f16"] [data-action="download"]').waitFor();
  const voices = await page.locator('select[name="ttsVoice"] option').allTextContents();
  assertEqual(voices.length, 6, "six fallback voices");
  assertEqual(voices[0], "Heart (American English) - Female", "first fallback voice");
  assert(await page.locator('[data-action="speak"]').isDisabled(), "Speak is disabled without the model");
  assertEqual(await page.locator(".slider-value").textContent(), "1.0x", "speed shown");
  await shotThemes(app, page, "empty");

  let s = app.readJson("settings.json");
  await page.selectOption('select[name="ttsVoice"]', "bf_emma");
  s = await waitSettings(app, s, { ttsVoice: "bf_emma" }, "voice");
  // A slider step as the user's drag makes it: the value, then an input event.
  await page.locator('input[name="ttsSpeed"]').evaluate((el) => {
    el.value = "1.5";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  s = await waitSettings(app, s, { ttsSpeed: 1.5 }, "speed");
  assertEqual(await page.locator(".slider-value").textContent(), "1.5x", "speed shown");
  await page.click('[data-shortcut="ttsHotkey"] .shortcut-field');
  await page.locator('[data-shortcut="ttsHotkey"] .shortcut-field.recording').waitFor();
  await page.keyboard.press("Alt+KeyR");
  s = await waitSettings(app, s, { ttsHotkey: "Alt+R" }, "read-aloud shortcut");
  await page.click('[data-switch="ttsEnabled"]');
  s = await waitSettings(app, s, { ttsEnabled: false }, "read-aloud switch");
  await page.fill('input[name="sample"]', "   ");
  assert(await page.locator('[data-action="speak"]').isDisabled(), "spaces only: disabled");
  await shotThemes(app, page, "filled");

  await page.click('[data-model="kokoro-v1-0-q8f16"] [data-action="download"]');
  await page.locator('[data-model="kokoro-v1-0-q8f16"] [data-action="download"]').waitFor();
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// With the fixture voice model in the data directory the test phrase is read to the fake audio
// output. Its playback clock stands still until the case moves it, so the speech is caught while
// it plays, stopped, then played once more to its end.
test("the test phrase plays to the audio output and Stop stops it", async (t) => {
  // One more voice file in the model's folder: the list then comes from the folder, not the fallback.
  const before = (a) => copyFileSync(a.path("models/kokoro/v1-0-q8f16/voices/af_heart.bin"), a.path("models/kokoro/v1-0-q8f16/voices/bm_george.bin"));
  const { app, page } = await openTab(t, "voice", { models: ["parakeet-tdt-0.6b-v3", "kokoro-v1-0-q8f16"], before });
  await app.control("audio_clock", { manual: true });
  const card = page.locator('[data-model="kokoro-v1-0-q8f16"]');
  await card.locator(".badge-active").filter({ hasText: "Ready" }).waitFor();
  assertEqual(await card.locator('[data-action="download"]').count(), 0, "no Download once ready");
  await page.locator('select[name="ttsVoice"] option[value="bm_george"]').waitFor({ state: "attached" });
  const voices = Object.fromEntries(await page.locator('select[name="ttsVoice"] option').evaluateAll((o) => o.map((x) => [x.value, x.textContent])));
  assertEqual([voices.af_heart, voices.bm_george], ["Heart (American English) - Female", "George (British English) - Male"], "the model's voices");
  const speak = page.locator('[data-action="speak"]');
  assertEqual((await speak.textContent()).trim(), "▶ Speak", "Speak");
  assert(!(await speak.isDisabled()), "Speak is enabled once ready");
  await shotThemes(app, page, "ready");

  await app.control("clear_events");
  await speak.click();
  const stop = page.locator('[data-action="stop"]');
  await stop.waitFor();
  const played = await waitFor(async () => {
    const b = await app.control("audio_buffers");
    return b.length && b;
  }, { what: "audio buffers on the fake output" });
  assert(played.every((b) => b.sampleRate === 24000 && b.sampleCount > 0), `buffers: ${JSON.stringify(played)}`);
  const text = (await app.events("tts-text"))[0]?.payload;
  assertEqual(text?.text, "Hello! This is Kokoro, your on-device text to speech engine.", "the phrase as typed");
  await waitFor(async () => (await app.events("tts-started")).length === 1, { what: "tts-started" });
  assert(await app.control("listens", { label: "settings", event: "model-download-progress" }), "the tab follows downloads");
  await shotThemes(app, page, "speaking");

  await stop.click();
  await page.locator('[data-action="speak"]').filter({ hasText: "Speak" }).waitFor();
  assertEqual((await page.locator('[data-action="speak"]').textContent()).trim(), "▶ Speak", "Speak once stopped");
  const stopped = await app.control("audio_buffers");
  assert(stopped.some((b) => b.stoppedAtMs !== undefined && b.stoppedAtMs !== null), "the playing buffer was cut");
  assert((await app.events("tts-done")).length >= 1, "tts-done after Stop");
  assertEqual(await app.control("audio_streams").then((s) => s.open), 0, "no stream left open");

  // Once more, to the end: the clock jumps past the last buffer and the button comes back by itself.
  await app.control("clear_audio_buffers");
  await page.locator('[data-action="speak"]').click();
  await page.locator('[data-action="stop"]').waitFor();
  await waitFor(async () => (await app.control("audio_buffers")).length, { what: "the second reading" });
  await app.control("advance_audio_clock", { ms: 60000 });
  await page.locator('[data-action="speak"]').filter({ hasText: "Speak" }).waitFor();
  const whole = await app.control("audio_buffers");
  assert(whole.every((b) => b.stoppedAtMs == null), "nothing cut when it plays to the end");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

test("a saved voice not on offer shows the first entry; the shortcut row reads label, recorder, hint", async (t) => {
  const { app, page } = await openTab(t, "voice", { settings: { ttsVoice: "zz_retired" } });
  const select = page.locator('select[name="ttsVoice"]');
  await select.locator("option").first().waitFor({ state: "attached" });
  assertEqual(await select.evaluate((el) => [el.selectedIndex, el.value]), [0, "af_heart"], "the first entry shown");
  assertEqual(app.readJson("settings.json").ttsVoice, "zz_retired", "the saved voice is not changed by the tab");

  const row = page.locator('[data-field="tts-hotkey"]');
  const top = async (selector) => (await row.locator(selector).boundingBox()).y;
  const order = [
    ["label", await top(".field-label")],
    ["recorder", await top('[data-shortcut="ttsHotkey"]')],
    ["hint", await top(".hint")],
  ].sort((a, b) => a[1] - b[1]).map(([what]) => what);
  assertEqual(order, ["label", "recorder", "hint"], "the shortcut row from top to bottom");
  assertEqual(await row.locator(".hint").textContent(), "Copy text, then press this shortcut to read it aloud. Press again to stop.", "hint");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

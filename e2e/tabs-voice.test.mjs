// The Read Aloud tab without the voice model: the fallback voices, the settings it saves, and a
// failed download giving the button back.
import { createServer } from "node:http";
import { assert, assertEqual, test } from "./harness.mjs";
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

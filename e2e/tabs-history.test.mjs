// The History tab: entries of real dictations copied, one deleted, then all cleared.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, BUILD, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors } from "./tabs-common.mjs";

async function dictate(app) {
  await app.control("clear_events");
  await app.control("press_shortcut", { shortcut: "Alt+Space" });
  await waitFor(async () => (await app.events("recording-started")).length, { what: "the recording to start" });
  // The fixture is a few seconds long: the whole of it is recorded before the release.
  await waitFor(async () => (await app.events("streaming-partial")).some((e) => String(e.payload?.text ?? e.payload).includes("mat")), {
    timeoutMs: 60000,
    what: "the live transcript",
  });
  await app.control("release_shortcut", { shortcut: "Alt+Space" });
  await waitFor(async () => (await app.events("recording-stopped")).length, { timeoutMs: 60000, what: "the recording to end" });
}

test("history of two dictations: copied, one deleted, then cleared", async (t) => {
  const audio = join(BUILD, "fixtures", "audio", "jfk_44100_1ch.wav");
  assert(existsSync(audio), `the audio fixture ${audio} is built`);
  const { app, page } = await openTab(t, "history", { env: { WENDRO_AUDIO_INPUT_FILE: audio } });
  await page.locator('[data-empty="history"]').waitFor();
  await shotThemes(app, page, "empty");

  await dictate(app);
  await dictate(app);
  const entries = await waitFor(() => (app.readJson("history.json").length === 2 ? app.readJson("history.json") : null), {
    what: "two history entries",
  });
  // The tab reads the history when it is shown.
  await page.click('[data-tab="vocabulary"]');
  await page.click('[data-tab="history"]');
  await page.locator(".history-entry").nth(1).waitFor();
  assertEqual(await page.locator(".list-count").textContent(), "2 entries", "header");
  assertEqual(await page.locator(".history-text").allTextContents(), entries.map((e) => e.text), "texts, newest first");
  assertEqual(await page.locator(".engine-badge").first().textContent(), "P", "engine letter");
  assertEqual(await page.locator(".history-age").first().textContent(), "Just now", "age");
  await shotThemes(app, page, "filled");

  await app.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const first = page.locator(`[data-entry="${entries[0].id}"]`);
  await first.hover();
  await first.locator('[data-action="copy"]').click();
  await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === entries[0].text, { what: "the text copied" });

  await first.locator('[data-action="delete"]').click();
  await first.waitFor({ state: "detached" });
  assertEqual(app.readJson("history.json").map((e) => e.id), [entries[1].id], "one entry deleted");
  await page.click('[data-action="clear-history"]');
  await page.locator('[data-empty="history"]').waitFor();
  assertEqual(await page.locator(".list-header").count(), 0, "no header when empty");
  assertEqual(app.readJson("history.json"), [], "cleared");
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 120000 });

test("history texts show as text, with engine letters and ages", async (t) => {
  const at = (minutes) => new Date(Date.now() - minutes * 60000).toISOString();
  const entry = (id, text, engineId, minutes, enhanced = false) => ({
    id: `00000000-0000-4000-8000-00000000000${id}`,
    text,
    engineId,
    enhanced,
    timestamp: at(minutes),
    durationMs: 1200,
  });
  const list = [
    entry(1, '<img src=x onerror="document.title=1">hello', "whisper-small", 5, true),
    entry(2, "", "", 60),
    entry(3, "two days", "parakeet-eou-120m", 48 * 60),
  ];
  const { page } = await openTab(t, "history", { before: (a) => a.writeJson("history.json", list) });
  await page.locator(".history-entry").nth(2).waitFor();
  assertEqual(await page.locator(".history-text").first().textContent(), list[0].text, "markup as text");
  assertEqual(await page.locator(".history-text img").count(), 0, "no image element");
  assertEqual(await page.locator(".engine-badge").allTextContents(), ["W", "?", "P"], "engine letters");
  assertEqual(await page.locator(".history-age").allTextContents(), ["5m ago", "1h ago", "2d ago"], "ages");
  assertEqual(await page.locator(".history-entry .badge").allTextContents(), ["Enhanced"], "enhanced badge");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// The model lists of the Settings tab against a local model hub: downloads with their progress,
// several at once, a failed download, Use and delete.
import { createServer } from "node:http";
import { assert, assertEqual, sleep, test, waitFor } from "./harness.mjs";
import { openTab, unexpectedErrors, waitSettings } from "./tabs-common.mjs";

// Serves every Whisper file in small timed pieces so the progress can be watched; "ggml-small.bin"
// is missing, as a hub answers for a file it does not have.
async function hub(t, { pieces = 40, pieceBytes = 48 * 1024, gapMs = 80 } = {}) {
  const server = createServer(async (req, res) => {
    if (!req.url.startsWith("/ggerganov/whisper.cpp/resolve/main/") || req.url.endsWith("/ggml-small.bin")) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("Entry not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(pieces * pieceBytes) });
    for (let i = 0; i < pieces && !res.destroyed; i++) {
      res.write(Buffer.alloc(pieceBytes, i));
      await sleep(gapMs);
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  t.cleanup(async () => {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  });
  return `http://127.0.0.1:${server.address().port}`;
}

const row = (page, id) => page.locator(`[data-field="listening-model"] [data-model="${id}"]`);
const percent = async (page, id) => {
  const text = await row(page, id).locator(".progress-text").textContent({ timeout: 200 }).catch(() => null);
  return text === null ? null : Number(text.replace("%", ""));
};

test("a download rises to the end, is listed as downloaded, made active and deleted", async (t) => {
  const url = await hub(t);
  const { app, page } = await openTab(t, "general", { env: { WENDRO_MODEL_HUB_URL: url } });
  await row(page, "whisper-tiny").locator('[data-action="download"]').waitFor();
  await row(page, "whisper-tiny").locator('[data-action="download"]').click();
  await row(page, "whisper-large-v3-turbo").locator('[data-action="download"]').click();

  // Both downloads run at once, each row with its own bar; the tiny model's percentages only rise.
  const seen = [];
  let both = false;
  await waitFor(
    async () => {
      const [a, b] = [await percent(page, "whisper-tiny"), await percent(page, "whisper-large-v3-turbo")];
      if (a !== null && seen[seen.length - 1] !== a) seen.push(a);
      if (a !== null && b !== null) both = true;
      return (await row(page, "whisper-tiny").locator('[data-action="use"]').count()) > 0;
    },
    { timeoutMs: 60000, intervalMs: 40, what: "whisper-tiny downloaded" },
  );
  assert(both, "the two downloads showed their progress at the same time");
  assert(seen.length >= 3, `the bar moved through several values: ${seen}`);
  for (let i = 1; i < seen.length; i++) assert(seen[i] >= seen[i - 1], `progress only rises: ${seen}`);
  const progress = (await app.events("model-download-progress")).filter((e) => e.payload.modelId === "whisper-tiny");
  assertEqual(progress[progress.length - 1].payload.progress, 1, "the last progress event is at the end");
  await row(page, "whisper-large-v3-turbo").locator('[data-action="use"]').waitFor({ timeout: 60000 });
  await app.shot(page, "downloaded");

  const before = app.readJson("settings.json");
  await row(page, "whisper-tiny").locator('[data-action="use"]').click();
  await row(page, "whisper-tiny").locator(".badge-active").waitFor();
  assertEqual(await row(page, "parakeet-tdt-0.6b-v3").locator(".badge-active").count(), 0, "one active mark");
  await waitSettings(app, before, { activeModelId: "whisper-tiny", language: "auto" }, "Use");
  await waitFor(async () => (await page.locator('select[name="language"] option').first().textContent()) === "Auto-detect (99 languages)", {
    what: "the language select of the Whisper model",
  });
  assertEqual(await page.locator('select[name="language"] option').count(), 100, "Auto-detect and 99 languages");

  await row(page, "whisper-large-v3-turbo").locator('[data-action="delete"]').click();
  await row(page, "whisper-large-v3-turbo").locator('[data-action="download"]').waitFor();
  // Deleting the active model keeps its Active mark, with a Download button.
  await row(page, "whisper-tiny").locator('[data-action="delete"]').click();
  await row(page, "whisper-tiny").locator('[data-action="download"]').waitFor();
  assertEqual(await row(page, "whisper-tiny").locator(".badge-active").count(), 1, "still marked active");
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 90000 });

test("a failed download shows the core's text on its row", async (t) => {
  const url = await hub(t);
  const { app, page } = await openTab(t, "general", { env: { WENDRO_MODEL_HUB_URL: url } });
  await row(page, "whisper-small").locator('[data-action="download"]').click();
  const error = row(page, "whisper-small").locator(".model-error");
  await error.waitFor();
  const text = await error.textContent();
  assert(/404/.test(text), `the core's text names the hub's answer: ${text}`);
  await row(page, "whisper-small").locator('[data-action="download"]').waitFor();
  await app.shot(page, "failed");
  assertEqual(unexpectedErrors(page, ["Download failed:"]), [], "page errors");
}, { timeoutMs: 60000 });

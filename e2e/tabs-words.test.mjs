// The Words tab: custom words added, a repeat ignored, removed.
import { assertEqual, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors } from "./tabs-common.mjs";

const chips = (page) => page.locator(".chip-text").allTextContents();

test("vocabulary words are added and removed", async (t) => {
  const { app, page } = await openTab(t, "vocabulary");
  await page.locator('[data-empty="words"]').waitFor();
  await shotThemes(app, page, "empty");
  await page.press('input[name="word"]', "Enter");
  assertEqual(await chips(page), [], "Enter in an empty input adds nothing");

  for (const w of ["Kubernetes", "kubernetes", "  Dr. <i>Smith</i> ", "New York"]) {
    await page.fill('input[name="word"]', w);
    await page.press('input[name="word"]', "Enter");
    await waitFor(async () => (await page.inputValue('input[name="word"]')) === "", { what: `${w} added` });
  }
  assertEqual(await chips(page), ["Kubernetes", "kubernetes", "Dr. <i>Smith</i>", "New York"], "words in order, markup as text");
  assertEqual(await page.locator(".chip i").count(), 0, "no markup element");
  await page.fill('input[name="word"]', " New York ");
  await page.click('[data-action="add-word"]');
  assertEqual(await page.inputValue('input[name="word"]'), " New York ", "a repeat keeps the typed text");
  assertEqual((await chips(page)).length, 4, "a repeat adds nothing");
  await shotThemes(app, page, "filled");

  await page.click('[data-word="kubernetes"] .chip-remove');
  await page.locator('[data-word="kubernetes"]').waitFor({ state: "detached" });
  // The core's list: the tab shown afresh reads it back.
  await page.click('[data-tab="history"]');
  await page.click('[data-tab="vocabulary"]');
  await waitFor(async () => (await chips(page)).length === 3, { what: "the list read back" });
  assertEqual(await chips(page), ["Kubernetes", "Dr. <i>Smith</i>", "New York"], "the core's list");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// Key repeat: the second Enter comes while the core has not answered the first. A word sent and
// not yet answered counts as listed.
test("two quick Enters add a word once", async (t) => {
  const { page } = await openTab(t, "vocabulary", { hold: ["add_vocabulary_word"] });
  await page.locator('[data-empty="words"]').waitFor();
  await page.fill('input[name="word"]', "Kubernetes");
  await page.press('input[name="word"]', "Enter");
  const first = await page.socket.answer("add_vocabulary_word");
  await page.press('input[name="word"]', "Enter");
  await page.click('[data-action="add-word"]');
  first.release();
  await waitFor(async () => (await page.inputValue('input[name="word"]')) === "", { what: "the word added" });
  assertEqual(await chips(page), ["Kubernetes"], "one chip");
  assertEqual(page.socket.count("add_vocabulary_word"), 1, "add_vocabulary_word calls");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

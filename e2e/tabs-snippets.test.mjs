// The Snippets tab: snippets added, a duplicate trigger refused by the core, edited and deleted.
import { assert, assertEqual, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors } from "./tabs-common.mjs";

const stored = (app) => app.readJson("snippets.json");
const dialog = (page) => page.locator('[data-dialog="snippet"] .dialog');

async function fill(page, { title, trigger, body }) {
  if (title !== undefined) await page.fill('.dialog input[name="title"]', title);
  if (trigger !== undefined) await page.fill('.dialog input[name="trigger"]', trigger);
  if (body !== undefined) await page.fill('.dialog textarea[name="body"]', body);
}

test("snippets are added, a duplicate refused, edited and deleted", async (t) => {
  const { app, page } = await openTab(t, "snippets", { before: (a) => a.writeJson("snippets.json", []) });
  await page.locator('[data-empty="snippets"]').waitFor();
  await shotThemes(app, page, "empty");

  await page.click('[data-action="new-snippet"]');
  await dialog(page).locator(".dialog-title").filter({ hasText: "New Snippet" }).waitFor();
  assert(await page.locator('.dialog [data-action="suggest"]').isDisabled(), "no suggestion without a trigger");
  await fill(page, { trigger: "  Sig ", body: "  Best,\n<b>Ann</b>\n" });
  await page.click('.dialog [data-action="save"]');
  await dialog(page).waitFor({ state: "detached" });
  const first = await waitFor(() => stored(app)[0], { what: "the snippet saved" });
  assertEqual([first.trigger, first.title, first.body], ["Sig", "Sig", "  Best,\n<b>Ann</b>\n"], "trigger trimmed, title from trigger, body as typed");
  const card = page.locator(`[data-snippet="${first.id}"]`);
  assertEqual(await card.locator(".snippet-body").textContent(), "  Best,\n<b>Ann</b>\n", "body as text");
  assertEqual(await card.locator(".snippet-body b").count(), 0, "no markup element");

  // The page refuses a trigger it knows; one it does not know yet is refused by the core.
  await page.click('[data-action="new-snippet"]');
  await fill(page, { trigger: " sig", body: "x" });
  await dialog(page).locator(".field-error").filter({ hasText: 'A snippet with trigger "/sig" already exists.' }).waitFor();
  assert(await page.locator('.dialog [data-action="save"]').isDisabled(), "a known duplicate cannot be saved");
  app.writeJson("snippets.json", [...stored(app), { id: "00000000-0000-4000-8000-000000000001", trigger: "addr", title: "Address", body: "1 Main St" }]);
  await fill(page, { title: "Home", trigger: "ADDR", body: "2 Side St" });
  await page.click('.dialog [data-action="save"]');
  await dialog(page).locator(".error-text").filter({ hasText: 'A snippet with trigger "ADDR" already exists' }).waitFor();
  // The suggestion needs a language model; without one the body stays as typed.
  await page.click('.dialog [data-action="suggest"]');
  await page.locator('.dialog [data-action="suggest"]').filter({ hasText: "Suggest with AI" }).waitFor();
  assertEqual(await page.inputValue('.dialog textarea[name="body"]'), "2 Side St", "body kept after a failed suggestion");
  await fill(page, { trigger: "home" });
  assertEqual(await dialog(page).locator(".error-text").count(), 0, "typing clears the error");
  await page.click('.dialog [data-action="save"]');
  await dialog(page).waitFor({ state: "detached" });
  await waitFor(() => stored(app).some((s) => s.trigger === "home"), { what: "the second snippet" });

  // Edit the first; the hint typed before is gone, the trigger is not a duplicate of itself.
  await card.locator('[data-action="edit"]').click();
  await dialog(page).locator(".dialog-title").filter({ hasText: "Edit Snippet" }).waitFor();
  assertEqual(await page.inputValue('.dialog input[name="description"]'), "", "no hint");
  assertEqual(await dialog(page).locator(".field-error").count(), 0, "own trigger is no duplicate");
  await fill(page, { title: "Signature", body: "Cheers,\nAnn" });
  await page.click('.dialog [data-action="save"]');
  await dialog(page).waitFor({ state: "detached" });
  await waitFor(() => stored(app).find((s) => s.id === first.id)?.title === "Signature", { what: "the edit saved" });
  assertEqual(stored(app).find((s) => s.id === first.id).body, "Cheers,\nAnn", "edited body");
  await shotThemes(app, page, "filled");

  // A backdrop click discards the editor's changes.
  await card.locator('[data-action="edit"]').click();
  await fill(page, { title: "Discarded" });
  await page.mouse.click(5, 5);
  await dialog(page).waitFor({ state: "detached" });
  assertEqual(stored(app).find((s) => s.id === first.id).title, "Signature", "nothing saved");

  await card.locator('[data-action="delete"]').click();
  await card.waitFor({ state: "detached" });
  assert(!stored(app).some((s) => s.id === first.id), "deleted from the file");
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 60000 });

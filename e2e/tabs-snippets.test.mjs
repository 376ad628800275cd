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

// A press and its release: only both on the backdrop close the dialog (a text selection dragged out
// of a field and released on the backdrop keeps the edit).
test("only a press and a release both on the backdrop close the snippet dialog", async (t) => {
  const { page } = await openTab(t, "snippets", { before: (a) => a.writeJson("snippets.json", []) });
  const backdrop = { x: 6, y: 6 };
  const cases = [
    ["from the name field to the backdrop", "field", backdrop, true],
    ["from the backdrop into the dialog", backdrop, "title", true],
    ["on the backdrop", backdrop, { x: 8, y: 10 }, false],
  ];
  for (const [what, from, to, stays] of cases) {
    await page.click('[data-action="new-snippet"]');
    await fill(page, { title: "Kept draft" });
    const at = async (where) => {
      if (where === "field") {
        const box = await page.locator('.dialog input[name="title"]').boundingBox();
        return { x: box.x + 10, y: box.y + box.height / 2 };
      }
      if (where === "title") {
        const box = await dialog(page).locator(".dialog-title").boundingBox();
        return { x: box.x + 5, y: box.y + box.height / 2 };
      }
      return where;
    };
    const a = await at(from);
    const b = await at(to);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    if (stays) {
      assertEqual(await dialog(page).count(), 1, `${what}: the dialog stays`);
      assertEqual(await page.inputValue('.dialog input[name="title"]'), "Kept draft", `${what}: the edit is kept`);
      await page.click('.dialog [data-action="cancel"]');
    }
    await dialog(page).waitFor({ state: "detached" });
  }
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// The tabs' sheet and the onboarding's share class names (.card, .cards, .hint): each view's rules
// apply in that view only, so a snippet's body sits under its head, aligned with its title.
test("a snippet card shows its body under its head", async (t) => {
  const { app, page } = await openTab(t, "snippets", {
    before: (a) => a.writeJson("snippets.json", [
      { id: "00000000-0000-4000-8000-000000000011", trigger: "sig", title: "Signature", body: "Best,\nAnn" },
      { id: "00000000-0000-4000-8000-000000000012", trigger: "addr", title: "A much longer title for the address", body: "1 Main St" },
    ]),
  });
  await page.locator(".snippet-card").nth(1).waitFor();
  for (const card of await page.locator(".snippet-card").all()) {
    const head = await card.locator(".card-head").boundingBox();
    const title = await card.locator(".card-title").boundingBox();
    const body = await card.locator(".snippet-body").boundingBox();
    const name = await card.locator(".card-title").textContent();
    assert(body.y >= head.y + head.height - 0.5, `${name}: the body starts under the head (${JSON.stringify({ head, body })})`);
    assert(Math.abs(body.x - title.x) < 1, `${name}: the body is aligned with the title (${body.x} vs ${title.x})`);
  }
  await app.shot(page, "cards");
});

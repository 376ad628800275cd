// The Modes tab: modes added, edited (icon, prompt, shortcut, application rule), deleted, and the
// core's refusal shown.
import { writeFileSync } from "node:fs";
import { assert, assertEqual, test, waitFor } from "./harness.mjs";
import { openTab, shotThemes, unexpectedErrors } from "./tabs-common.mjs";

const modes = (app) => app.readJson("modes.json");

test("a mode is created, edited, made active and deleted", async (t) => {
  const { app, page } = await openTab(t, "modes");
  await page.locator('[data-working="builtin-default"]').waitFor();
  await page.locator('.mode-entry[data-mode="builtin-default"] .dot').waitFor();
  const nameField = page.getByLabel("Mode name", { exact: true });
  assertEqual(await nameField.count(), 1, 'one field labelled "Mode name"');
  assertEqual(await nameField.getAttribute("name"), "modeName", 'the "Mode name" field');
  assert(await nameField.isDisabled(), "a built-in mode keeps its name");
  assertEqual(await page.locator('[data-action="delete-mode"]').count(), 0, "no delete for a built-in mode");
  await shotThemes(app, page, "filled");

  await page.click('[data-action="new-mode"]');
  await page.locator('[data-working="new"]').waitFor();
  assert(await page.locator('[data-action="save-mode"]').isDisabled(), "no save without a name");
  await page.fill('input[name="modeName"]', "   ");
  assert(await page.locator('[data-action="save-mode"]').isDisabled(), "a name of spaces keeps save disabled");
  await page.fill('input[name="modeName"]', "  Legal <b>Notes</b> ");
  await page.click('[data-action="choose-icon"]');
  await page.click('[data-icon-choice="briefcase"]');
  assertEqual(await page.locator(".icon-grid").count(), 0, "the grid closes on a choice");
  await page.check('input[name="enhancement"][value="custom"]');
  await page.fill('textarea[name="prompt"]', "Format as <ul><li>bullets</li></ul>. Output only the result.");
  await page.click('[data-shortcut="modeHotkey"] .shortcut-field');
  await page.locator('[data-shortcut="modeHotkey"] .shortcut-field.recording').waitFor();
  await page.keyboard.press("Alt+Shift+KeyL");
  await app.control("set_frontmost", { bundleId: "com.apple.mail", name: "Mail", pid: 4242 });
  await page.click('[data-action="add-current-app"]');
  await page.locator('[data-action="add-current-app"]').filter({ hasText: "Switch now… 3s" }).waitFor();
  await page.locator('[data-rule="com.apple.mail"]').waitFor();
  assertEqual(await page.locator('[data-rule="com.apple.mail"] .app-name').textContent(), "Apple Mail", "known application name");
  await page.click('[data-action="save-mode"]');
  const created = await waitFor(() => modes(app).find((m) => m.name === "Legal <b>Notes</b>"), { what: "the new mode in modes.json" });
  assertEqual(
    [created.icon, created.enhancement, created.prompt, created.hotkey, created.appRules, created.isBuiltin],
    ["briefcase", "custom", "Format as <ul><li>bullets</li></ul>. Output only the result.", "Alt+Shift+L", ["com.apple.mail"], false],
    "the created mode",
  );
  // Markup in a name or prompt shows as typed.
  assertEqual(await page.locator(`.mode-entry[data-mode="${created.id}"] .mode-entry-name`).textContent(), "Legal <b>Notes</b>", "name as text");
  assertEqual(await page.locator(".mode-entry-name b").count(), 0, "no markup element");
  assertEqual(await page.locator(`.mode-entry[data-mode="${created.id}"] .mode-entry-sub`).textContent(), "Custom · 1 app", "second line");
  await waitFor(async () => JSON.stringify(await app.control("shortcuts")).includes("Alt+Shift+L"), { what: "the mode's shortcut registered" });

  // Saved again: the same mode is updated, not a second one made.
  await page.click('[data-action="choose-icon"]');
  await page.click('[data-icon-choice="star"]');
  await page.fill('textarea[name="prompt"]', "Shorter. /no_think");
  await page.click('[data-rule="com.apple.mail"] button');
  await app.control("set_frontmost", { bundleId: "org.example.Editor", name: "Editor", pid: 4343 });
  await page.click('[data-action="add-current-app"]');
  await page.locator('[data-rule="org.example.Editor"]').waitFor();
  await page.click('[data-shortcut="modeHotkey"] .shortcut-field');
  await page.locator('[data-shortcut="modeHotkey"] .shortcut-field.recording').waitFor();
  await page.keyboard.press("Alt+Shift+KeyP");
  await page.click('[data-action="save-mode"]');
  await waitFor(() => modes(app).find((m) => m.id === created.id)?.icon === "star", { what: "the edit saved" });
  const edited = modes(app).find((m) => m.id === created.id);
  assertEqual([edited.prompt, edited.hotkey, edited.appRules], ["Shorter. /no_think", "Alt+Shift+P", ["org.example.Editor"]], "edited");
  assertEqual(modes(app).filter((m) => m.name === "Legal <b>Notes</b>").length, 1, "one mode");

  await page.click('[data-action="set-active"]');
  await waitFor(() => app.readJson("settings.json").activeModeId === created.id, { what: "the mode made active" });
  await page.locator(`.mode-entry[data-mode="${created.id}"] .dot`).waitFor();

  await page.click('[data-action="delete-mode"]');
  await waitFor(() => !modes(app).some((m) => m.id === created.id), { what: "the mode deleted" });
  await page.locator(`.mode-entry[data-mode="${created.id}"]`).waitFor({ state: "detached" });
  assertEqual(await page.locator("[data-working]").getAttribute("data-working"), modes(app)[0].id, "the first mode opens");
  assertEqual(unexpectedErrors(page), [], "page errors");
}, { timeoutMs: 60000 });

test("a built-in mode's delete is refused with the core's text", async (t) => {
  // The tab learns the mode as the user's own; the file then says it is built in, so the core refuses.
  const { app, page } = await openTab(t, "modes");
  await page.locator('[data-working="builtin-default"]').waitFor();
  await page.click('[data-action="new-mode"]');
  await page.fill('input[name="modeName"]', "Temporary");
  await page.click('[data-action="save-mode"]');
  // The delete button shows once the core has answered the add, so its write is done.
  await page.locator('[data-action="delete-mode"]').waitFor();
  const made = modes(app).find((m) => m.name === "Temporary");
  writeFileSync(app.path("modes.json"), JSON.stringify(modes(app).map((m) => (m.id === made.id ? { ...m, isBuiltin: true } : m))));
  await page.click('[data-action="delete-mode"]');
  await page.locator(".error-banner").filter({ hasText: "Built-in modes cannot be deleted" }).waitFor();
  assert(modes(app).some((m) => m.id === made.id), "the mode is kept");
  await page.locator(`.mode-entry[data-mode="${made.id}"]`).waitFor();
  assertEqual(unexpectedErrors(page), [], "page errors");
});

test("with no modes the panel shows its empty view", async (t) => {
  const { app, page } = await openTab(t, "modes", { before: (a) => a.writeJson("modes.json", []) });
  await page.locator('[data-empty="modes"]').filter({ hasText: "Select a mode or create a new one" }).waitFor();
  await shotThemes(app, page, "empty");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

test("an application's identifier with markup is shown as text in the rules", async (t) => {
  const { app, page } = await openTab(t, "modes");
  await page.locator('[data-working="builtin-default"]').waitFor();
  const evil = `<img src=x onerror="document.title='pwned'">com.<b>evil</b>`;
  await app.control("set_frontmost", { bundleId: evil, name: "<i>Evil</i>", pid: 4444 });
  await page.click('[data-action="add-current-app"]');
  const rule = page.locator(".app-rule, [data-rule]").filter({ hasText: "evil" }).first();
  await rule.waitFor();
  assertEqual(await rule.locator(".app-name").textContent(), evil, "the unknown identifier is its own name, as typed");
  assertEqual(await page.locator("[data-working] img, [data-working] b, [data-working] i").count(), 0, "no element from the text");
  assert((await page.title()) !== "pwned", "no script ran");
  await app.shot(page, "markup-rule");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

test("a delete that opens the first remaining mode clears an earlier save's error", async (t) => {
  const { app, page } = await openTab(t, "modes");
  await page.locator('[data-working="builtin-default"]').waitFor();
  await page.click('[data-action="new-mode"]');
  await page.fill('input[name="modeName"]', "Temporary");
  await page.click('[data-action="save-mode"]');
  await page.locator('[data-action="delete-mode"]').waitFor();
  const all = modes(app);
  const made = all.find((m) => m.name === "Temporary");
  // Gone from the file behind the tab's back, the save is refused; back in it, the delete succeeds.
  app.writeJson("modes.json", all.filter((m) => m.id !== made.id));
  await page.fill('input[name="modeName"]', "Renamed");
  await page.click('[data-action="save-mode"]');
  await page.locator(".error-banner").filter({ hasText: "Mode not found" }).waitFor();
  app.writeJson("modes.json", all);
  await page.click('[data-action="delete-mode"]');
  await page.locator(`.mode-entry[data-mode="${made.id}"]`).waitFor({ state: "detached" });
  await page.locator(`[data-working="${all[0].id}"]`).waitFor();
  assertEqual(await page.locator(".error-banner").count(), 0, "no error text once the first mode is open");
  assertEqual(unexpectedErrors(page), [], "page errors");
});

// The answer to a save arrives after the user has opened another mode: it changes the list, and the
// mode now open keeps its own id, lock and selection.
test("a save answered after another mode was opened leaves that mode as it is", async (t) => {
  const mode = (id, name, isBuiltin) => ({ id, name, icon: "star", enhancement: "off", prompt: "", hotkey: "", appRules: [], isBuiltin });
  const mine = mode("5b0b3c4e-1111-4222-8333-944445555666", "Mine", false);
  const file = [mode("builtin-default", "Default", true), mode("builtin-email", "Email", true), mine];
  const cases = [
    ["add_mode", async (page) => {
      await page.click('[data-action="new-mode"]');
      await page.fill('input[name="modeName"]', "Slow");
    }],
    ["update_mode", async (page) => {
      await page.click(`.mode-entry[data-mode="${mine.id}"]`);
      await page.locator(`[data-working="${mine.id}"]`).waitFor();
      await page.fill('input[name="modeName"]', "Mine again");
    }],
  ];
  for (const [cmd, open] of cases) {
    const { app, page } = await openTab(t, "modes", {
      hold: [cmd],
      files: { "modes.json": file },
    });
    await page.locator('[data-working="builtin-default"]').waitFor();
    await open(page);
    await page.click('[data-action="save-mode"]');
    const answer = await page.socket.answer(cmd);
    await page.click('.mode-entry[data-mode="builtin-email"]');
    await page.locator('[data-working="builtin-email"]').waitFor();
    answer.release();
    const saved = await waitFor(() => modes(app).find((m) => m.name === (cmd === "add_mode" ? "Slow" : "Mine again")), { what: `${cmd}: the save in modes.json` });
    await page.locator(`.mode-entry[data-mode="${saved.id}"] .mode-entry-name`).filter({ hasText: saved.name }).waitFor();
    await page.locator('[data-action="save-mode"]').filter({ hasText: "Save changes" }).waitFor();
    assertEqual(await page.locator("[data-working]").getAttribute("data-working"), "builtin-email", `${cmd}: the open mode keeps its id`);
    assertEqual(await page.locator(".mode-panel .badge").filter({ hasText: "Built-in" }).count(), 1, `${cmd}: still built in`);
    assertEqual(await page.locator('[data-action="delete-mode"]').count(), 0, `${cmd}: no delete button`);
    assertEqual(await page.locator(".mode-entry.selected").getAttribute("data-mode"), "builtin-email", `${cmd}: the selection stays`);
    assertEqual(await page.inputValue('input[name="modeName"]'), "Email", `${cmd}: the open mode's name`);
    assertEqual(unexpectedErrors(page), [], `${cmd}: page errors`);
    await app.stop();
  }
});

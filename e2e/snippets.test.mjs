// The snippet form page: its fields, the live preview, Insert and Command+Enter, Escape. The core
// is played by the test (the window opens once the text expander fills in a form).
import { join } from "node:path";
import { ARTIFACTS, assert, assertEqual, openMocked, sleep, stallFrames, test, waitFor } from "./harness.mjs";

const FORM = {
  snippetId: "sig",
  title: "Signature <b>bold</b>",
  body: "Hi {name},\nregards from {first name} on {date}. {Name} $& {clipboard}",
  fields: ["name", "first name"],
  deleteCount: 5,
};

async function shot(t, page, name) {
  const dir = join(ARTIFACTS, "snippets", t.name.toLowerCase().replace(/[^a-z0-9]+/g, "-"));
  await page.screenshot({ path: join(dir, `${name}.png`), animations: "disabled" });
}

test("the form is filled as typed and submitted with Insert and with Command+Enter", async (t) => {
  let asked = 0;
  const submitted = [];
  const page = await openMocked(t, "snippets.html", {
    // Two empty answers first: the page keeps asking.
    get_snippet_form_data: () => (++asked < 3 ? null : FORM),
    submit_snippet_form: (args) => submitted.push(args.values),
    cancel_snippet_form: () => null,
  });
  await page.locator(".form-title").waitFor();
  assertEqual(asked, 3, "asked until a form arrived");
  assertEqual(await page.locator(".form-title").textContent(), "Signature <b>bold</b>", "title as text");
  assertEqual(await page.locator(".trigger-chip").textContent(), "/sig", "trigger");
  assertEqual(await page.locator(".field-label").allTextContents(), ["Name", "First Name"], "labels");
  assertEqual(await page.locator("input").first().getAttribute("placeholder"), "Enter name...", "placeholder");
  // Control+Enter is the key that inserts here.
  assertEqual(await page.locator(".key-hints").textContent(), "Ctrl+↵ insert Esc cancel", "key hints");
  await waitFor(() => page.evaluate(() => document.activeElement?.dataset.field === "name"), { what: "focus on the first input" });
  assertEqual(await page.locator(".preview-text").textContent(),
    "Hi [name],\nregards from [first name] on {date}. {Name} $& {clipboard}", "preview of empty fields");
  await shot(t, page, "empty");
  await page.keyboard.type("$& and $$ <i>x</i>");
  await page.keyboard.press("Enter"); // plain Enter: nothing
  assertEqual(submitted.length, 0, "plain Enter does not submit");
  assertEqual(await page.evaluate(() => document.activeElement?.dataset.field), "name", "focus stays");
  assertEqual(await page.locator(".preview-text").textContent(),
    "Hi $& and $$ <i>x</i>,\nregards from [first name] on {date}. {Name} $& {clipboard}", "values put in as typed");
  assertEqual(await page.locator(".preview-text i").count(), 0, "no markup from a value");
  await shot(t, page, "filled");
  await page.locator(".primary").click();
  await waitFor(() => submitted.length === 1, { what: "submit" });
  assertEqual(submitted[0], { name: "$& and $$ <i>x</i>", "first name": "" }, "values sent, untouched fields as empty text");
  await page.keyboard.press("Control+Enter");
  await waitFor(() => submitted.length === 2, { what: "submit with Control+Enter" });
  await page.keyboard.press("Meta+Enter");
  await waitFor(() => submitted.length === 3, { what: "submit with Command+Enter" });
  // Command+Enter right after typing sends the last key typed too.
  await page.locator('input[data-field="first name"]').focus();
  await stallFrames(page);
  await page.keyboard.type("Ann");
  await page.keyboard.press("Meta+Enter");
  await waitFor(() => submitted.length === 4, { what: "submit right after typing" });
  assertEqual(submitted[3]["first name"], "Ann", "the value with its last key");
  assertEqual(page.errors, [], "page errors");
});

test("Escape cancels; a failed submit keeps the form", async (t) => {
  let cancelled = 0;
  const page = await openMocked(t, "snippets.html", {
    get_snippet_form_data: () => FORM,
    submit_snippet_form: () => {
      throw "Snippet form is gone";
    },
    cancel_snippet_form: () => ++cancelled,
  });
  await page.locator(".form-title").waitFor();
  await page.locator('input[data-field="name"]').fill("Ada");
  await page.keyboard.press("Control+Enter");
  await waitFor(() => page.errors.some((e) => e.includes("submit_snippet_form failed:")), { what: "the console line" });
  assertEqual(await page.locator('input[data-field="name"]').inputValue(), "Ada", "value kept");
  await page.keyboard.press("Escape");
  await waitFor(() => cancelled === 1, { what: "cancel" });
  await page.locator(".secondary").click();
  await waitFor(() => cancelled === 2, { what: "cancel by button" });
});

test("no form after twenty tries keeps Loading...", async (t) => {
  let asked = 0;
  const page = await openMocked(t, "snippets.html", { get_snippet_form_data: () => (asked++, null) });
  await waitFor(() => asked === 20, { what: "twenty tries" });
  await page.waitForTimeout(400);
  assertEqual(asked, 20, "stops after twenty");
  assertEqual(await page.locator(".loading-text").textContent(), "Loading...", "Loading...");
  await shot(t, page, "loading");
});

// The real program: a trigger typed in the application in front opens the form window; its page,
// filled and submitted, has the text pasted back where the user was typing; Escape cancels.
test("a typed trigger opens the form; submitted, its text is pasted where the user was; Escape cancels", async (t) => {
  const app = await t.start({
    models: ["parakeet-tdt-0.6b-v3"],
    settings: { onboardingComplete: true },
    files: { "snippets.json": [{ id: "00000000-0000-4000-8000-000000000002", trigger: "meet", title: "Meeting <b>note</b>", body: "See you {day} at {place}." }] },
  });
  await waitFor(async () => (await app.control("keyboard_taps")) === 1, { what: "the expander's keyboard tap" });
  await app.control("set_frontmost", { bundleId: "com.example.editor", name: "Editor", pid: 42 });
  await app.control("set_document_owner", { pid: 42 });
  await app.control("set_document", { text: "Dear Ann,\n" });
  await app.control("type_text", { text: "/meet " });
  const page = await app.open("snippet-form", { viewport: { width: 400, height: 348 } });
  await page.locator(".form-title").waitFor();
  assertEqual(await page.locator(".form-title").textContent(), "Meeting <b>note</b>", "title as text");
  assertEqual(await page.locator(".trigger-chip").textContent(), "/meet", "trigger");
  assertEqual((await app.control("document")).text, "Dear Ann,\n", "the trigger was erased");
  const win = await app.control("window", { label: "snippet-form" });
  assertEqual(win.innerSize, { width: 400, height: 348 }, "two fields: 64 × 2 + 220 high");
  // The form is in front while it is filled.
  await app.control("set_frontmost", { bundleId: "com.wendro.app", name: "Wendro", pid: 7 });
  await page.locator('input[data-field="day"]').fill("Friday $&");
  await page.locator('input[data-field="place"]').fill("<i>noon</i> $$");
  await app.shot(page, "filled", { transparent: true });
  // (Once its window is closed, the page's reconnects are refused: only errors before count.)
  assertEqual(page.errors, [], "page errors");
  await page.keyboard.press("Control+Enter");
  const doc = await waitFor(async () => {
    const d = await app.control("document");
    return d.text !== "Dear Ann,\n" && d;
  }, { what: "the paste into the editor" });
  assertEqual(doc.text, "Dear Ann,\nSee you Friday $& at <i>noon</i> $$.", "filled as typed, pasted where the user was");
  await waitFor(async () => !(await app.control("windows")).some((w) => w.label === "snippet-form"), { what: "the form window closed after submit" });

  // Keys typed in the last moments of an expansion are not recorded: let it end first.
  await sleep(300);
  const first = app.urls["snippet-form"];
  await app.control("type_text", { text: " /meet " });
  await waitFor(() => app.urls["snippet-form"] !== first, { what: "a second form window" });
  const again = await app.open("snippet-form", { viewport: { width: 400, height: 348 } });
  await again.locator(".form-title").waitFor();
  await again.keyboard.press("Escape");
  await waitFor(async () => !(await app.control("windows")).some((w) => w.label === "snippet-form"), { what: "the form window closed" });
  await sleep(400);
  assertEqual((await app.control("document")).text, "Dear Ann,\nSee you Friday $& at <i>noon</i> $$. ", "nothing pasted after Escape");
  assert((await app.control("activations")).some((a) => a.pid === 42 || a === 42), "the editor was brought back");
});

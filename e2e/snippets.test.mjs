// The snippet form page: its fields, the live preview, Insert and Command+Enter, Escape. The core
// is played by the test (the window opens once the text expander fills in a form).
import { join } from "node:path";
import { ARTIFACTS, assert, assertEqual, openMocked, test, waitFor } from "./harness.mjs";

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
  await waitFor(() => asked === 20, { what: "twenty tries", timeoutMs: 8000 });
  await page.waitForTimeout(400);
  assertEqual(asked, 20, "stops after twenty");
  assertEqual(await page.locator(".loading-text").textContent(), "Loading...", "Loading...");
  await shot(t, page, "loading");
});

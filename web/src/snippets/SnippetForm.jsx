// The form of a pending snippet. It calls its three commands directly (this window has no shell
// services). Values are put into the preview as typed: split and join, never a replacement
// pattern, so "$&" or "$$" stay as they are.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge.js";

const ATTEMPTS = 20;
const RETRY_MS = 100;

// "{name}" (same letter case) becomes the value, or "[name]" while the value is empty.
export function preview(body, values) {
  let text = String(body ?? "");
  for (const [name, value] of Object.entries(values)) text = text.split(`{${name}}`).join(value === "" ? `[${name}]` : value);
  return text;
}

// "first name" -> "First Name".
export const fieldLabel = (name) => name.replace(/(^|\s)(\S)/g, (all, space, first) => space + first.toUpperCase());

// A key that types one character, with no Control, Alt or Command held.
const typedChar = (e) => (e.key?.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey ? e.key : null);

export function SnippetForm() {
  const [form, setForm] = useState(null);
  const [values, setValues] = useState({});
  const firstInput = useRef(null);
  // The values as the keys typed them, read by a send in the same task as the last key.
  const latest = useRef({});
  // What was typed before the first field had the focus (the window takes the keys as it opens,
  // while the form is still loading), and a send asked for then.
  const early = useRef({ text: "", submit: false });

  const put = (next) => {
    latest.current = next;
    setValues(next);
  };

  useEffect(() => {
    let alive = true;
    (async () => {
      for (let attempt = 0; attempt < ATTEMPTS && alive; attempt++) {
        const f = await invoke("get_snippet_form_data").catch(() => null);
        if (!alive) return;
        if (f) {
          const fields = f.fields ?? [];
          const initial = Object.fromEntries(fields.map((name) => [name, ""]));
          if (fields.length) initial[fields[0]] = early.current.text;
          early.current.text = "";
          put(initial);
          setForm(f);
          return;
        }
        await new Promise((r) => setTimeout(r, RETRY_MS));
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  const submit = () => {
    if (!form) {
      early.current.submit = true;
      return;
    }
    invoke("submit_snippet_form", { values: latest.current }).catch((e) =>
      console.error("submit_snippet_form failed:", e),
    );
  };
  const cancel = () => {
    invoke("cancel_snippet_form").catch(() => {});
  };

  // The first field takes the focus as the form shows, in the same task, so no key falls between.
  useLayoutEffect(() => {
    if (!form) return;
    const input = firstInput.current;
    if (input) {
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    }
    if (early.current.submit) {
      early.current.submit = false;
      submit();
    }
  }, [form]);

  // Listening anew in the same task as each render, so Command+Enter pressed right after a key
  // sends the value with that key in it, not the one the last frame showed.
  useLayoutEffect(() => {
    const onKey = (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        cancel();
      } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        submit();
      } else if (e.key === "Enter" && e.target?.tagName === "INPUT") {
        e.preventDefault(); // plain Enter neither submits nor moves on
      } else if (typedChar(e) && e.target?.tagName !== "INPUT" && e.target?.tagName !== "BUTTON") {
        // Typed where no field has the focus (the page itself): the key goes to the first field
        // instead of being lost.
        e.preventDefault();
        const input = firstInput.current;
        const name = form?.fields?.[0];
        if (!form) {
          early.current.text += typedChar(e);
        } else if (input && name !== undefined) {
          const next = { ...latest.current, [name]: (latest.current[name] ?? "") + typedChar(e) };
          put(next);
          input.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [form, values]);

  if (!form) {
    return (
      <div class="form-panel loading">
        <p class="loading-text">Loading...</p>
      </div>
    );
  }
  return (
    <div class="form-panel">
      <header class="form-header">
        <span class="form-title">{form.title}</span>
        <span class="trigger-chip">{`/${form.snippetId}`}</span>
      </header>
      <div class="fields">
        {(form.fields ?? []).map((name, i) => (
          <label key={name} class="field">
            <span class="field-label">{fieldLabel(name)}</span>
            <input
              ref={i === 0 ? firstInput : undefined}
              type="text"
              data-field={name}
              placeholder={`Enter ${name}...`}
              value={values[name] ?? ""}
              onInput={(e) => {
                put({ ...latest.current, [name]: e.currentTarget.value });
              }}
            />
          </label>
        ))}
      </div>
      <section class="preview">
        <div class="preview-label">Preview</div>
        <div class="preview-text">{preview(form.body, values)}</div>
      </section>
      <footer class="form-footer">
        <span class="key-hints">
          <kbd>Ctrl+↵</kbd> insert <kbd>Esc</kbd> cancel
        </span>
        <span class="buttons">
          <button type="button" class="secondary" onClick={cancel}>
            Cancel
          </button>
          <button type="button" class="primary" onClick={submit}>
            Insert
          </button>
        </span>
      </footer>
    </div>
  );
}

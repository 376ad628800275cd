// The "Snippets" tab: the text expander's snippets as cards, edited in a modal dialog, with a
// first draft of the expanded text from the language model on request.
import { useEffect, useRef, useState } from "preact/hooks";
import { addSnippet, errorText, getSnippets, removeSnippet, suggestSnippetBody, updateSnippet } from "../../commands.js";
import { EmptyState, ErrorText } from "./controls.jsx";
import "./tabs.css";

// Another snippet (not the one being edited) already has this trigger, ignoring case and spaces.
export function isDuplicate(snippets, trigger, editingId) {
  const t = trigger.trim().toLowerCase();
  return t !== "" && snippets.some((s) => s.id !== editingId && s.trigger.toLowerCase() === t);
}

const Sparkle = () => (
  <svg width="12" height="12" viewBox="0 0 16 16" fill="currentColor" aria-hidden="true">
    <path d="M8 1l1.6 4.4L14 7l-4.4 1.6L8 13l-1.6-4.4L2 7l4.4-1.6z" />
  </svg>
);

function Editor({ editor, setEditor, snippets, suggesting, error, onSuggest, onSave, onClose, onClearError }) {
  const set = (patch) => setEditor((e) => ({ ...e, ...patch }));
  const trigger = editor.trigger.trim();
  const duplicate = isDuplicate(snippets, editor.trigger, editor.id);
  const canSave = trigger !== "" && editor.body.trim() !== "" && !duplicate;
  // A click closes only when it was pressed and released on the backdrop itself: a text selection
  // dragged out of a field and released outside the dialog keeps the edit, and so does a press
  // outside released inside (the browser sends either click to the backdrop, their common ancestor).
  const onBackdrop = useRef({ pressed: false, released: false });
  const mark = (key) => (e) => {
    onBackdrop.current[key] = e.target === e.currentTarget;
  };
  return (
    <div
      class="dialog-backdrop"
      data-dialog="snippet"
      onMouseDown={mark("pressed")}
      onMouseUp={mark("released")}
      onClick={(e) => {
        const { pressed, released } = onBackdrop.current;
        onBackdrop.current = { pressed: false, released: false };
        if (pressed && released && e.target === e.currentTarget) onClose();
      }}
    >
      <div class="dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 class="dialog-title">{editor.kind === "add" ? "New Snippet" : "Edit Snippet"}</h2>
        <label class="form-field">
          <span class="field-label">Name</span>
          <span class="hint">A short label so you can identify this snippet in the list.</span>
          <input class="input" name="title" placeholder="e.g. Thank You Reply" value={editor.title} onInput={(e) => set({ title: e.currentTarget.value })} />
        </label>
        <label class="form-field">
          <span class="field-label">Trigger word</span>
          <span class="hint">
            The shortcut you type to expand this snippet. In any app, type <code>/{trigger || "trigger"}</code> followed by <b>Space</b> and
            it will be replaced instantly.
          </span>
          <input
            class={duplicate ? "input invalid" : "input"}
            name="trigger"
            aria-invalid={duplicate ? "true" : "false"}
            placeholder="e.g. thankyou  •  sig  •  addr"
            value={editor.trigger}
            onInput={(e) => {
              set({ trigger: e.currentTarget.value });
              onClearError();
            }}
          />
          {duplicate && <span class="field-error">A snippet with trigger "/{trigger}" already exists.</span>}
        </label>
        <label class="form-field">
          <span class="field-label">
            AI hint <span class="tag">— optional</span>
          </span>
          <span class="hint">Describe what the expanded text should say. The AI uses this (plus the trigger word) to write a first draft for you.</span>
          <input
            class="input"
            name="description"
            placeholder="e.g. warm, professional reply thanking someone for their time"
            value={editor.description}
            onInput={(e) => set({ description: e.currentTarget.value })}
          />
        </label>
        <div class="form-field">
          <div class="label-row">
            <span class="field-label">Expanded text</span>
            <button
              type="button"
              class="link-button"
              data-action="suggest"
              title={trigger ? "Draft expanded text with AI" : "Enter a trigger word first"}
              disabled={suggesting || !trigger}
              onClick={onSuggest}
            >
              {suggesting ? (
                <>
                  <span class="spinner small" />
                  Generating…
                </>
              ) : (
                <>
                  <Sparkle />
                  Suggest with AI
                </>
              )}
            </button>
          </div>
          <span class="hint">The full text that gets pasted when the trigger fires. Write it yourself or let AI draft it.</span>
          <textarea
            class="input"
            name="body"
            rows={4}
            placeholder="The full text that will be pasted in place of your trigger…"
            value={editor.body}
            onInput={(e) => set({ body: e.currentTarget.value })}
          />
          <span class="hint">
            Dynamic values: <code>{"{date}"}</code> today's date{"\u00a0·\u00a0"}
            <code>{"{time}"}</code> current time{"\u00a0·\u00a0"}
            <code>{"{clipboard}"}</code> clipboard contents{"\u00a0·\u00a0"}
            <code>{"{anything}"}</code> prompts you to fill in a value before pasting
          </span>
        </div>
        <ErrorText text={error} />
        <div class="dialog-buttons">
          <button type="button" class="button secondary" data-action="cancel" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="button" data-action="save" disabled={!canSave} onClick={onSave}>
            {editor.kind === "add" ? "Add" : "Save"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function SnippetsTab() {
  const [snippets, setSnippets] = useState([]);
  const [editor, setEditor] = useState(null);
  const [suggesting, setSuggesting] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    getSnippets()
      .then((s) => setSnippets(Array.isArray(s) ? s : []))
      .catch(() => {});
  }, []);

  const open = (snippet) => {
    setError(null);
    setEditor(
      snippet
        ? { kind: "edit", id: snippet.id, trigger: snippet.trigger, title: snippet.title, body: snippet.body, description: "" }
        : { kind: "add", trigger: "", title: "", body: "", description: "" },
    );
  };
  const close = () => setEditor(null);

  const suggest = async () => {
    if (!editor || !editor.trigger.trim()) return;
    setSuggesting(true);
    try {
      const body = await suggestSnippetBody(editor.trigger.trim(), editor.description.trim());
      setEditor((e) => (e ? { ...e, body: String(body ?? "") } : e));
    } catch (e) {
      console.warn("AI suggestion failed:", e);
    } finally {
      setSuggesting(false);
    }
  };

  const save = async () => {
    if (!editor) return;
    const trigger = editor.trigger.trim();
    if (!trigger || !editor.body.trim()) return;
    setError(null);
    const title = editor.title.trim() || trigger;
    try {
      if (editor.kind === "add") {
        const s = await addSnippet(trigger, title, editor.body);
        setSnippets((list) => [...list, s]);
      } else {
        const s = await updateSnippet(editor.id, trigger, title, editor.body);
        setSnippets((list) => list.map((x) => (x.id === s.id ? s : x)));
      }
      setEditor(null);
    } catch (e) {
      setError(errorText(e, "Failed to save snippet"));
    }
  };

  const remove = async (id) => {
    try {
      await removeSnippet(id);
      setSnippets((list) => list.filter((x) => x.id !== id));
    } catch (e) {
      console.warn("Failed to delete snippet:", e);
    }
  };

  return (
    <div class="tab-content snippets-tab">
      <p class="description">
        Snippets let you type a short trigger and have it instantly replaced with a longer piece of text — in any app, no copy-paste needed. Type{" "}
        <code>/trigger</code> + <b>Space</b> anywhere to expand. Supports dynamic values like dates and custom fill-in fields.
      </p>
      <button type="button" class="button" data-action="new-snippet" onClick={() => open(null)}>
        + New Snippet
      </button>
      {snippets.length === 0 ? (
        <EmptyState name="snippets" drawing={<path d="M9 6h12M9 12h12M9 18h12M4 6h.01M4 12h.01M4 18h.01" />}>
          <p>No snippets yet</p>
          <p class="hint">Create snippets to quickly expand text via voice or keyboard.</p>
        </EmptyState>
      ) : (
        <div class="cards">
          {snippets.map((s) => (
            <div class="card snippet-card" key={s.id} data-snippet={s.id}>
              <div class="card-head">
                <span class="card-title">{s.title}</span>
                <code class="trigger-badge">/{s.trigger}</code>
                <span class="spacer" />
                <button type="button" class="icon-button" data-action="edit" title="Edit" aria-label="Edit" onClick={() => open(s)}>
                  ✎
                </button>
                <button type="button" class="icon-button" data-action="delete" title="Delete" aria-label="Delete" onClick={() => remove(s.id)}>
                  ×
                </button>
              </div>
              <div class="snippet-body">{s.body}</div>
            </div>
          ))}
        </div>
      )}
      {editor && (
        <Editor
          editor={editor}
          setEditor={setEditor}
          snippets={snippets}
          suggesting={suggesting}
          error={error}
          onSuggest={suggest}
          onSave={save}
          onClose={close}
          onClearError={() => setError(null)}
        />
      )}
    </div>
  );
}

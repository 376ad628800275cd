// The shortcut field: shows a shortcut as key caps; a click records the next key combination
// pressed in the page ("Cmd"/"Ctrl", "Alt", "Shift" and the key, joined by "+"), or "Fn".
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { currentSystem } from "../bridge.js";
import "./ShortcutRecorder.css";

// Keys that only ever complete a combination, never end it.
const NEVER_FINAL = new Set(["Control", "Alt", "Shift", "Meta", "CapsLock", "Tab"]);
const PUNCTUATION = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Comma: ",",
  Period: ".",
  Slash: "/",
};
const NAMED = new Set(["Enter", "Backspace", "Delete", "Escape", "Tab", "Home", "End", "PageUp", "PageDown", "Insert"]);

// The key's name from its physical code, so Option+T records "T" rather than what it types.
export function keyName(code, key) {
  if (code === "Space") return "Space";
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code.startsWith("Arrow") || /^F[0-9]+$/.test(code) || NAMED.has(code) || code.startsWith("Numpad")) return code;
  if (Object.prototype.hasOwnProperty.call(PUNCTUATION, code)) return PUNCTUATION[code];
  if (!key) return "";
  return [...key].length === 1 ? key.toUpperCase() : key;
}

export function shortcutText(e) {
  const parts = [];
  if (e.metaKey) parts.push("Cmd");
  else if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  const name = keyName(e.code ?? "", e.key ?? "");
  if (name) parts.push(name);
  return parts.join("+");
}

// The styles of the dictation shortcut, as the onboarding and the Settings tab offer them.
export const HOTKEY_STYLES = [
  ["hold", "Hold to talk"],
  ["toggle", "Press to toggle"],
];

export const isFnShortcut = (value) => ["fn", "globe"].includes(String(value ?? "").trim().toLowerCase());

// Linux reports no Fn/Globe key, so there the field neither offers it nor explains its settings.
let fnOffered = null; // unknown until the core has said which system it runs on
const fnKeyOffered = () => currentSystem().then((system) => (fnOffered = system !== "linux"));

export function ShortcutRecorder({ value, onChange, name }) {
  const [recording, setRecording] = useState(false);
  const [offerFn, setOfferFn] = useState(fnOffered);
  const field = useRef(null);
  // The latest handler: parents pass a new one on every render, and the watches below stay set for
  // the whole recording instead of being taken down and set up again by each render.
  const changed = useRef(onChange);
  changed.current = onChange;
  useEffect(() => {
    if (offerFn === null) fnKeyOffered().then(setOfferFn);
  }, []);

  // Listening starts in the same task that shows the field as recording: a key pressed as soon as
  // it shows is never lost to an effect still waiting for the next frame.
  useLayoutEffect(() => {
    if (!recording) return;
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const text = shortcutText(e);
      if (text && !NEVER_FINAL.has(e.key)) {
        setRecording(false);
        changed.current?.(text);
      }
    };
    const onPress = (e) => {
      if (field.current && !field.current.contains(e.target)) setRecording(false);
    };
    window.addEventListener("keydown", onKey, true);
    const timer = setTimeout(() => window.addEventListener("mousedown", onPress, true), 50);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      clearTimeout(timer);
      window.removeEventListener("mousedown", onPress, true);
    };
  }, [recording]);

  const fn = isFnShortcut(value);
  const caps = fn ? ["Fn"] : String(value ?? "").split("+");
  return (
    <div class="shortcut-recorder" data-shortcut={name}>
      <div
        ref={field}
        role="button"
        tabIndex={0}
        class={recording ? "shortcut-field recording" : "shortcut-field"}
        onClick={() => setRecording(true)}
      >
        {recording ? (
          <span class="shortcut-hint">
            {offerFn ? "Press shortcut or " : "Press shortcut"}
            {offerFn && (
              <button
                type="button"
                class="shortcut-fn"
                onClick={(e) => {
                  e.stopPropagation();
                  setRecording(false);
                  onChange?.("Fn");
                }}
              >
                Use Fn/Globe
              </button>
            )}
          </span>
        ) : (
          caps.map((c, i) => (
            <kbd key={i} class="keycap">
              {c}
            </kbd>
          ))
        )}
      </div>
      {!recording && fn && offerFn && (
        <p class="shortcut-note">
          Go to <b>System Settings → Keyboard</b> and set <b>"Press fn key to"</b> → <b>"Do Nothing"</b> for
          reliable Fn key capture.
        </p>
      )}
    </div>
  );
}

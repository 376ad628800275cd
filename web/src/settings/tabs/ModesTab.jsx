// The "Modes" tab: the dictation modes in a sidebar and the open mode's editor (icon, name,
// enhancement, prompt, application rules, its own shortcut).
import { useEffect, useRef, useState } from "preact/hooks";
import {
  addMode,
  checkLlmReady,
  DEFAULT_MODE_ICON,
  downloadModel,
  getActiveMode,
  getFrontmostAppInfo,
  getModes,
  getSettings,
  listenEvent,
  MODE_ICON_IDS,
  ModeIcon,
  removeMode,
  setActiveModeCmd,
  updateMode,
} from "../../shared.jsx";
import { ShortcutRecorder } from "../ShortcutRecorder.jsx";
import { DownloadIcon, errorText, ProgressBar } from "./controls.jsx";
import "./tabs.css";

const ENHANCEMENTS = [
  ["off", "Off", "Raw transcript, no corrections"],
  ["punctuation", "Punctuation", "Add punctuation and capitalization only"],
  ["full", "Full AI", "Fix grammar, remove fillers, fix backtracks"],
  ["custom", "Custom", "Use your own system prompt"],
];
const enhancementLabel = (v) => ENHANCEMENTS.find(([value]) => value === v)?.[1] ?? v;

const APP_NAMES = {
  "com.apple.mail": "Apple Mail",
  "com.microsoft.outlook": "Outlook",
  "com.google.Chrome": "Chrome",
  "com.tinyspeck.slackmacgap": "Slack",
  "com.apple.MobileSMS": "Messages",
  "com.hnc.Discord": "Discord",
  "ru.keepcoder.Telegram": "Telegram",
  "com.whatsapp.WhatsApp": "WhatsApp",
  "com.apple.Notes": "Apple Notes",
  "notion.id": "Notion",
  "md.obsidian": "Obsidian",
  "com.craft.desktopapp": "Craft",
  "com.bear.writer": "Bear",
  "com.microsoft.VSCode": "VS Code",
  "com.cursor.Cursor": "Cursor (old)",
  "dev.zed.Zed": "Zed",
  "com.apple.dt.Xcode": "Xcode",
  "com.microsoft.teams2": "Microsoft Teams",
  "com.microsoft.teams": "Microsoft Teams (Classic)",
  "com.jetbrains.intellij.ce": "IntelliJ IDEA Community",
  "com.jetbrains.pycharm.ce": "PyCharm Community",
  "com.todesktop.230313mzl4w4u92": "Cursor",
  "com.sublimetext.4": "Sublime Text",
  "com.jetbrains.intellij": "IntelliJ",
  "com.jetbrains.webstorm": "WebStorm",
  "com.jetbrains.pycharm": "PyCharm",
};
export const appName = (bundleId) => (Object.prototype.hasOwnProperty.call(APP_NAMES, bundleId) ? APP_NAMES[bundleId] : bundleId);

const NEW_COPY = () => ({ id: null, name: "", icon: DEFAULT_MODE_ICON, enhancement: "full", prompt: "", hotkey: "", appRules: [], isBuiltin: false });
const copyOf = (m) => ({
  id: m.id,
  name: m.name,
  icon: m.icon,
  enhancement: m.enhancement,
  prompt: m.prompt ?? "",
  hotkey: m.hotkey ?? "",
  appRules: [...(m.appRules ?? [])],
  isBuiltin: !!m.isBuiltin,
});

function secondLine(mode) {
  const n = (mode.appRules ?? []).length;
  const label = enhancementLabel(mode.enhancement);
  return n > 0 ? `${label} · ${n} app${n > 1 ? "s" : ""}` : label;
}

export function ModesTab() {
  const [modes, setModes] = useState([]);
  const [activeId, setActiveId] = useState("");
  const [selectedId, setSelectedId] = useState("builtin-default");
  const [work, setWork] = useState(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [countdown, setCountdown] = useState(null);
  const [llmReady, setLlmReady] = useState(true);
  const [llmProgress, setLlmProgress] = useState(null);
  const alive = useRef(true);
  const timer = useRef(null);
  // Counts the working copies opened, so a save's answer knows whether the copy it was sent for is
  // still the one open.
  const opened = useRef(0);
  const open = (copy) => {
    opened.current += 1;
    setWork(copy);
  };

  useEffect(() => {
    alive.current = true;
    Promise.all([getModes(), getActiveMode()])
      .then(([list, active]) => {
        if (!alive.current) return;
        const l = Array.isArray(list) ? list : [];
        setModes(l);
        setActiveId(active?.id ?? l[0]?.id ?? "");
      })
      .catch(() => {});
    const check = () =>
      checkLlmReady()
        .then((r) => alive.current && setLlmReady(!!r))
        .catch(() => {});
    check();
    const unlisten = [
      listenEvent("model-download-progress", ({ payload }) => {
        if (alive.current && String(payload?.modelId ?? "").startsWith("llm-")) setLlmProgress(payload.progress);
      }),
      listenEvent("model-download-complete", ({ payload }) => {
        if (!alive.current || !String(payload?.modelId ?? "").startsWith("llm-")) return;
        setLlmProgress(null);
        check();
      }),
    ];
    return () => {
      alive.current = false;
      clearInterval(timer.current);
      for (const u of unlisten) u.then((f) => f()).catch(() => {});
    };
  }, []);

  // With no working copy open, the selected mode opens as soon as it is known.
  useEffect(() => {
    if (work) return;
    const m = modes.find((x) => x.id === selectedId);
    if (m) open(copyOf(m));
  }, [modes, selectedId]);

  const choose = (m) => {
    setSelectedId(m.id);
    open(copyOf(m));
    setError(null);
    setPickerOpen(false);
  };
  const startNew = () => {
    setSelectedId("");
    open(NEW_COPY());
    setError(null);
    setPickerOpen(false);
  };
  const edit = (patch) => setWork((w) => (w ? { ...w, ...patch } : w));

  const save = async () => {
    if (!work) return;
    const name = work.name.trim();
    if (!name) {
      setError("Name is required");
      return;
    }
    setSaving(true);
    setError(null);
    // The answer changes the list in any case; the selection, the working copy and the error text
    // only while the copy it was sent for is still open (the user may have opened another meanwhile).
    const sentFor = opened.current;
    const stillOpen = () => alive.current && opened.current === sentFor;
    try {
      if (work.id) {
        const m = await updateMode(work.id, name, work.icon, work.enhancement, work.prompt, work.hotkey, work.appRules);
        setModes((list) => list.map((x) => (x.id === m.id ? m : x)));
        if (stillOpen()) setSelectedId(m.id);
      } else {
        const m = await addMode(name, work.icon, work.enhancement, work.prompt, work.hotkey, work.appRules);
        setModes((list) => [...list, m]);
        if (stillOpen()) {
          setSelectedId(m.id);
          setWork((w) => (w ? { ...w, id: m.id, isBuiltin: false } : w));
        }
      }
    } catch (e) {
      if (stillOpen()) setError(errorText(e, "Failed to save"));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!work?.id) return;
    const id = work.id;
    try {
      await removeMode(id);
      const rest = modes.filter((x) => x.id !== id);
      setModes(rest);
      if (selectedId === id) {
        setSelectedId(rest[0]?.id ?? "");
        if (rest[0]) open(copyOf(rest[0]));
        else setWork(null);
        setError(null);
      }
    } catch (e) {
      setError(errorText(e, "Cannot delete built-in mode"));
    }
  };

  const setActive = async () => {
    if (!work?.id) return;
    const id = work.id;
    try {
      await setActiveModeCmd(id);
      if (alive.current) setActiveId(id);
    } catch {
      // nothing is shown
    }
  };

  const addCurrentApp = () => {
    if (!work || countdown !== null) return;
    let left = 3;
    setCountdown(left);
    timer.current = setInterval(async () => {
      left -= 1;
      if (left > 0) {
        setCountdown(left);
        return;
      }
      clearInterval(timer.current);
      setCountdown(null);
      try {
        const info = await getFrontmostAppInfo();
        const id = info?.bundleId;
        if (!alive.current || !id) return;
        setWork((w) => (w && !w.appRules.includes(id) ? { ...w, appRules: [...w.appRules, id] } : w));
      } catch {
        // ignored: the user can try again
      }
    }, 1000);
  };

  const downloadLlm = async () => {
    try {
      const s = await getSettings();
      setLlmProgress(0);
      await downloadModel(s.llmModelId);
    } catch (e) {
      console.warn("Writing model download failed:", e);
      if (alive.current) setLlmProgress(null);
    }
  };

  return (
    <div class="tab-content modes-tab">
      <aside class="modes-sidebar">
        <div class="sidebar-header">
          <span class="sidebar-title">Modes</span>
          <button type="button" class="icon-button" data-action="new-mode" title="New mode" aria-label="New mode" onClick={startNew}>
            +
          </button>
        </div>
        {modes.map((m) => (
          <button
            type="button"
            key={m.id}
            data-mode={m.id}
            class={m.id === selectedId ? "mode-entry selected" : "mode-entry"}
            onClick={() => choose(m)}
          >
            <ModeIcon icon={m.icon} size={14} />
            <span class="mode-entry-text">
              <span class="mode-entry-name">{m.name}</span>
              <span class="mode-entry-sub">{secondLine(m)}</span>
            </span>
            {m.id === activeId && <span class="dot" title="Active" />}
          </button>
        ))}
      </aside>

      {work ? (
        <div class="mode-panel" data-working={work.id ?? "new"}>
          <div class="panel-header">
            <ModeIcon icon={work.icon} size={16} />
            <span class="panel-title">{work.id ? work.name.trim() || "Untitled" : "New Mode"}</span>
            {work.isBuiltin && <span class="badge">Built-in</span>}
            <span class="spacer" />
            {work.id &&
              (work.id === activeId ? (
                <span class="badge badge-active">
                  <span class="dot" />
                  Active
                </span>
              ) : (
                <button type="button" class="button small secondary" data-action="set-active" onClick={setActive}>
                  Set active
                </button>
              ))}
            {work.id && !work.isBuiltin && (
              <button type="button" class="icon-button" data-action="delete-mode" title="Delete mode" aria-label="Delete mode" onClick={remove}>
                ×
              </button>
            )}
          </div>

          <div class="form-field">
            <label class="field-label" for="mode-name">
              Mode name
            </label>
            <div class="name-row">
              <button type="button" class="icon-pick" data-action="choose-icon" title="Choose icon" onClick={() => setPickerOpen(!pickerOpen)}>
                <ModeIcon icon={work.icon} size={18} />
              </button>
              <input
                class="input"
                id="mode-name"
                name="modeName"
                placeholder="e.g. Email, Slack, Legal Notes"
                disabled={work.isBuiltin}
                value={work.name}
                onInput={(e) => edit({ name: e.currentTarget.value })}
              />
            </div>
          </div>
          {pickerOpen && (
            <div class="icon-grid">
              {MODE_ICON_IDS.map((id) => (
                <button
                  type="button"
                  key={id}
                  title={id}
                  data-icon-choice={id}
                  class={id === work.icon ? "icon-choice current" : "icon-choice"}
                  onClick={() => {
                    edit({ icon: id });
                    setPickerOpen(false);
                  }}
                >
                  <ModeIcon icon={id} size={15} />
                </button>
              ))}
            </div>
          )}

          <div class="form-field">
            <span class="field-label">Enhancement</span>
            <div class="radio-list" role="radiogroup">
              {ENHANCEMENTS.map(([value, label, description]) => (
                <label key={value} class={work.enhancement === value ? "radio selected" : "radio"}>
                  <input type="radio" name="enhancement" value={value} checked={work.enhancement === value} onChange={() => edit({ enhancement: value })} />
                  <span>
                    <span class="radio-label">{label}</span>
                    <span class="hint">{description}</span>
                  </span>
                </label>
              ))}
            </div>
          </div>

          {work.enhancement !== "off" && !llmReady && (
            <div class="notice" data-notice="writing-model-missing">
              <div>The writing model needs to be downloaded for this enhancement to work.</div>
              {llmProgress !== null ? (
                <ProgressBar progress={llmProgress} />
              ) : (
                <button type="button" class="button small" data-action="download-writing-model" onClick={downloadLlm}>
                  <DownloadIcon />
                  Download writing model
                </button>
              )}
            </div>
          )}

          {work.enhancement === "custom" && (
            <div class="form-field">
              <span class="field-label">System prompt</span>
              <span class="hint">Tell the AI exactly how to transform your speech. The raw transcript is passed as the user message.</span>
              <textarea
                class="input mono"
                name="prompt"
                rows={5}
                placeholder="e.g. Fix grammar and format into bullet points. Keep it concise and professional. Output only the result."
                value={work.prompt}
                onInput={(e) => edit({ prompt: e.currentTarget.value })}
              />
              <div class="tips">
                <div class="field-label">Tips</div>
                <div class="hint">"Output only the result" prevents the AI from adding commentary</div>
                <div class="hint">"/no_think" at the end speeds up generation on Qwen3</div>
              </div>
            </div>
          )}

          <div class="form-field">
            <span class="field-label">
              Auto-activate for apps <span class="tag">optional</span>
            </span>
            {work.appRules.map((id) => (
              <div class="app-rule" key={id} data-rule={id}>
                <span class="app-name">{appName(id)}</span>
                <span class="app-id mono">{id}</span>
                <button
                  type="button"
                  class="icon-button"
                  aria-label={`Remove ${id}`}
                  onClick={() => edit({ appRules: work.appRules.filter((x) => x !== id) })}
                >
                  ×
                </button>
              </div>
            ))}
            <button type="button" class="button small secondary" data-action="add-current-app" disabled={countdown !== null} onClick={addCurrentApp}>
              {countdown !== null ? `Switch now… ${countdown}s` : "Add current app"}
            </button>
            <span class="hint">Switch to the app within 3 seconds.</span>
          </div>

          <div class="form-field">
            <span class="field-label">
              Dedicated shortcut <span class="tag">optional</span>
            </span>
            <ShortcutRecorder name="modeHotkey" value={work.hotkey} onChange={(hotkey) => edit({ hotkey })} />
            {work.hotkey && (
              <button type="button" class="link" data-action="clear-mode-hotkey" onClick={() => edit({ hotkey: "" })}>
                Clear shortcut
              </button>
            )}
          </div>

          {error && (
            <div class="error-banner" role="alert">
              {error}
            </div>
          )}

          <div class="panel-footer">
            <button type="button" class="button" data-action="save-mode" disabled={saving || !work.name.trim()} onClick={save}>
              {saving ? "Saving…" : work.id ? "Save changes" : "Create mode"}
            </button>
          </div>
        </div>
      ) : (
        <div class="mode-panel empty-state" data-empty="modes">
          <ModeIcon icon="mic" size={32} />
          <p>Select a mode or create a new one</p>
        </div>
      )}
    </div>
  );
}

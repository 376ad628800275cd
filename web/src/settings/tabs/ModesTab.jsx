// The "Modes" tab: the dictation modes in a sidebar and the open mode's editor (icon, name,
// enhancement, prompt, application rules, its own shortcut).
import { useEffect, useRef, useState } from "preact/hooks";
import {
  addMode,
  errorText,
  getActiveMode,
  getFrontmostAppInfo,
  getModes,
  getSettings,
  removeMode,
  setActiveModeCmd,
  updateMode,
  useAlive,
} from "../../commands.js";
import { DEFAULT_MODE_ICON, MODE_ICON_IDS, ModeIcon } from "../../icons.jsx";
import { ShortcutRecorder } from "../ShortcutRecorder.jsx";
import { ErrorText } from "./controls.jsx";
import { useWritingModel, WritingModelNotice } from "./WritingModelNotice.jsx";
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
  const alive = useAlive();
  const { modes, setModes, activeId, setActiveId } = useModes();
  const [selectedId, setSelectedId] = useState("builtin-default");
  const { work, open, edit, setWork, sameCopy } = useWorkingCopy();
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const currentApp = useCurrentAppCountdown(setWork);
  // Here any language model's download counts, and the button downloads the one the settings name.
  const writing = useWritingModel({
    isWritingModel: (modelId) => String(modelId ?? "").startsWith("llm-"),
    modelToDownload: async () => (await getSettings()).llmModelId,
  });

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
    const stillOpen = sameCopy();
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

  return (
    <div class="tab-content modes-tab">
      <ModeList modes={modes} selectedId={selectedId} activeId={activeId} onChoose={choose} onNew={startNew} />
      {work ? (
        <div class="mode-panel" data-working={work.id ?? "new"}>
          <PanelHeader work={work} active={work.id === activeId} onSetActive={setActive} onDelete={remove} />
          <NameAndIcon work={work} edit={edit} pickerOpen={pickerOpen} setPickerOpen={setPickerOpen} />
          <EnhancementChoices value={work.enhancement} onChange={(enhancement) => edit({ enhancement })} />
          {work.enhancement !== "off" && !writing.ready && (
            <WritingModelNotice writing={writing}>The writing model needs to be downloaded for this enhancement to work.</WritingModelNotice>
          )}
          {work.enhancement === "custom" && <CustomPrompt value={work.prompt} onChange={(prompt) => edit({ prompt })} />}
          <AppRules
            rules={work.appRules}
            onRemove={(id) => edit({ appRules: work.appRules.filter((x) => x !== id) })}
            countdown={currentApp.countdown}
            onAddCurrent={currentApp.start}
          />
          <DedicatedShortcut value={work.hotkey} onChange={(hotkey) => edit({ hotkey })} />
          <ErrorText class="error-banner" text={error} />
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

// The modes as `get_modes` listed them and the id of the active one (the first mode's when the
// core names none); a failed load leaves the list empty.
function useModes() {
  const alive = useAlive();
  const [modes, setModes] = useState([]);
  const [activeId, setActiveId] = useState("");
  useEffect(() => {
    Promise.all([getModes(), getActiveMode()])
      .then(([list, active]) => {
        if (!alive.current) return;
        const l = Array.isArray(list) ? list : [];
        setModes(l);
        setActiveId(active?.id ?? l[0]?.id ?? "");
      })
      .catch(() => {});
  }, []);
  return { modes, setModes, activeId, setActiveId };
}

// The working copy: the mode being edited, apart from the list until it is saved. `sameCopy()`
// returns a test of whether the copy open at that moment is still the one open, for an answer that
// arrives later.
function useWorkingCopy() {
  const alive = useAlive();
  const [work, setWork] = useState(null);
  const opened = useRef(0); // copies opened so far
  const open = (copy) => {
    opened.current += 1;
    setWork(copy);
  };
  const edit = (patch) => setWork((w) => (w ? { ...w, ...patch } : w));
  const sameCopy = () => {
    const sentFor = opened.current;
    return () => alive.current && opened.current === sentFor;
  };
  return { work, open, edit, setWork, sameCopy };
}

// "Add current app": a countdown of three seconds for the user to bring the application to the
// front, then one `get_frontmost_app_info`, whose identifier joins the rules of whatever working
// copy is open by then (once: one already there is not added twice).
function useCurrentAppCountdown(setWork) {
  const alive = useAlive();
  const [countdown, setCountdown] = useState(null);
  const timer = useRef(null);
  useEffect(() => () => clearInterval(timer.current), []);
  const start = () => {
    if (countdown !== null) return;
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
  return { countdown, start };
}

function ModeList({ modes, selectedId, activeId, onChoose, onNew }) {
  return (
    <aside class="modes-sidebar">
      <div class="sidebar-header">
        <span class="sidebar-title">Modes</span>
        <button type="button" class="icon-button" data-action="new-mode" title="New mode" aria-label="New mode" onClick={onNew}>
          +
        </button>
      </div>
      {modes.map((m) => (
        <button
          type="button"
          key={m.id}
          data-mode={m.id}
          class={m.id === selectedId ? "mode-entry selected" : "mode-entry"}
          onClick={() => onChoose(m)}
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
  );
}

function PanelHeader({ work, active, onSetActive, onDelete }) {
  return (
    <div class="panel-header">
      <ModeIcon icon={work.icon} size={16} />
      <span class="panel-title">{work.id ? work.name.trim() || "Untitled" : "New Mode"}</span>
      {work.isBuiltin && <span class="badge">Built-in</span>}
      <span class="spacer" />
      {work.id &&
        (active ? (
          <span class="badge badge-active">
            <span class="dot" />
            Active
          </span>
        ) : (
          <button type="button" class="button small secondary" data-action="set-active" onClick={onSetActive}>
            Set active
          </button>
        ))}
      {work.id && !work.isBuiltin && (
        <button type="button" class="icon-button" data-action="delete-mode" title="Delete mode" aria-label="Delete mode" onClick={onDelete}>
          ×
        </button>
      )}
    </div>
  );
}

// The name field with the icon button beside it, and the icon grid the button opens.
function NameAndIcon({ work, edit, pickerOpen, setPickerOpen }) {
  return (
    <>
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
    </>
  );
}

function EnhancementChoices({ value: current, onChange }) {
  return (
    <div class="form-field">
      <span class="field-label">Enhancement</span>
      <div class="radio-list" role="radiogroup">
        {ENHANCEMENTS.map(([value, label, description]) => (
          <label key={value} class={current === value ? "radio selected" : "radio"}>
            <input type="radio" name="enhancement" value={value} checked={current === value} onChange={() => onChange(value)} />
            <span>
              <span class="radio-label">{label}</span>
              <span class="hint">{description}</span>
            </span>
          </label>
        ))}
      </div>
    </div>
  );
}

function CustomPrompt({ value, onChange }) {
  return (
    <div class="form-field">
      <span class="field-label">System prompt</span>
      <span class="hint">Tell the AI exactly how to transform your speech. The raw transcript is passed as the user message.</span>
      <textarea
        class="input mono"
        name="prompt"
        rows={5}
        placeholder="e.g. Fix grammar and format into bullet points. Keep it concise and professional. Output only the result."
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
      <div class="tips">
        <div class="field-label">Tips</div>
        <div class="hint">"Output only the result" prevents the AI from adding commentary</div>
        <div class="hint">"/no_think" at the end speeds up generation on Qwen3</div>
      </div>
    </div>
  );
}

function AppRules({ rules, onRemove, countdown, onAddCurrent }) {
  return (
    <div class="form-field">
      <span class="field-label">
        Auto-activate for apps <span class="tag">optional</span>
      </span>
      {rules.map((id) => (
        <div class="app-rule" key={id} data-rule={id}>
          <span class="app-name">{appName(id)}</span>
          <span class="app-id mono">{id}</span>
          <button type="button" class="icon-button" aria-label={`Remove ${id}`} onClick={() => onRemove(id)}>
            ×
          </button>
        </div>
      ))}
      <button type="button" class="button small secondary" data-action="add-current-app" disabled={countdown !== null} onClick={onAddCurrent}>
        {countdown !== null ? `Switch now… ${countdown}s` : "Add current app"}
      </button>
      <span class="hint">Switch to the app within 3 seconds.</span>
    </div>
  );
}

function DedicatedShortcut({ value, onChange }) {
  return (
    <div class="form-field">
      <span class="field-label">
        Dedicated shortcut <span class="tag">optional</span>
      </span>
      <ShortcutRecorder name="modeHotkey" value={value} onChange={onChange} />
      {value && (
        <button type="button" class="link" data-action="clear-mode-hotkey" onClick={() => onChange("")}>
          Clear shortcut
        </button>
      )}
    </div>
  );
}

// The shared page module of the settings window and the overlay: one thin wrapper per core command
// these pages call, the event subscription, and the mode icons. It is the one place that spells a
// core command name or argument key; a wrapper passes its values through unchanged and its promise
// resolves with the command's result or rejects with the core's error text as it is.
import { invoke, listen } from "./bridge.js";

// ---------------------------------------------------------------- models
export const getModelCatalog = () => invoke("get_model_catalog");
export const getDownloadedModels = () => invoke("get_downloaded_models");
export const downloadModel = (modelId) => invoke("download_model", { modelId });
export const deleteModel = (modelId) => invoke("delete_model", { modelId });
export const getActiveModel = () => invoke("get_active_model");
export const setActiveModel = (modelId) => invoke("set_active_model", { modelId });
export const checkLlmReady = () => invoke("check_llm_ready");

// ---------------------------------------------------------------- settings and shortcuts
export const getSettings = () => invoke("get_settings");
export const updateSettings = (settings) => invoke("update_settings", { settings });
export const updateHotkey = (shortcut, mode) => invoke("update_hotkey", { shortcut, mode });
export const showOverlay = () => invoke("show_overlay");
export const openAccessibilitySettings = () => invoke("open_accessibility_settings");
export const openInputMonitoringSettings = () => invoke("open_input_monitoring_settings");
export const getInputDevices = () => invoke("get_input_devices");

// ---------------------------------------------------------------- history and words
export const getHistory = () => invoke("get_history");
export const clearHistory = () => invoke("clear_history");
export const deleteHistoryEntry = (id) => invoke("delete_history_entry", { id });
export const getVocabulary = () => invoke("get_vocabulary");
export const addVocabularyWord = (word) => invoke("add_vocabulary_word", { word });
export const removeVocabularyWord = (word) => invoke("remove_vocabulary_word", { word });

// ---------------------------------------------------------------- read aloud
export const speakText = (text) => invoke("speak_text", { text });
export const stopSpeaking = () => invoke("stop_speaking");
export const isSpeaking = () => invoke("is_speaking");
export const getTtsVoices = () => invoke("get_tts_voices");
export const checkTtsReady = () => invoke("check_tts_ready");

// ---------------------------------------------------------------- modes
export const getModes = () => invoke("get_modes");
export const getActiveMode = () => invoke("get_active_mode");
export const setActiveModeCmd = (id) => invoke("set_active_mode_cmd", { id });
export const addMode = (name, icon, enhancement, prompt, hotkey, appRules) =>
  invoke("add_mode", { name, icon, enhancement, prompt, hotkey, appRules });
export const updateMode = (id, name, icon, enhancement, prompt, hotkey, appRules) =>
  invoke("update_mode", { id, name, icon, enhancement, prompt, hotkey, appRules });
export const removeMode = (id) => invoke("remove_mode", { id });
export const getFrontmostAppInfo = () => invoke("get_frontmost_app_info");
export const dismissModePicker = () => invoke("dismiss_mode_picker");

// ---------------------------------------------------------------- snippets
export const getSnippets = () => invoke("get_snippets");
export const suggestSnippetBody = (trigger, description) =>
  invoke("suggest_snippet_body", { trigger, description });
export const addSnippet = (trigger, title, body) => invoke("add_snippet", { trigger, title, body });
export const updateSnippet = (id, trigger, title, body) =>
  invoke("update_snippet", { id, trigger, title, body });
export const removeSnippet = (id) => invoke("remove_snippet", { id });

// ---------------------------------------------------------------- events

// Subscribes to one of the core's events (from every source); the handler receives
// { event, id, payload }. Resolves with the function that ends the subscription.
export const listenEvent = (event, handler) => listen(event, handler);

// ---------------------------------------------------------------- mode icons

// Each icon: one to three stroked outlines on a 24 x 24 grid.
const ICONS = {
  mic: (
    <>
      <rect x="9" y="2.5" width="6" height="11.5" rx="3" />
      <path d="M5.5 10.5a6.5 6.5 0 0 0 13 0" />
      <path d="M12 17v3.5M8.5 20.5h7" />
    </>
  ),
  mail: (
    <>
      <rect x="3" y="5.5" width="18" height="13" rx="2" />
      <path d="M3.5 6.5 12 13l8.5-6.5" />
    </>
  ),
  message: <path d="M6 4.5h12a2.5 2.5 0 0 1 2.5 2.5v7.5a2.5 2.5 0 0 1-2.5 2.5H10l-4.5 3.5V17H6a2.5 2.5 0 0 1-2.5-2.5V7A2.5 2.5 0 0 1 6 4.5z" />,
  file: (
    <>
      <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
      <path d="M14 3v5h5" />
      <path d="M8.5 13h7M8.5 16.5h4.5" />
    </>
  ),
  code: (
    <>
      <path d="m8 7-5 5 5 5M16 7l5 5-5 5" />
      <path d="M12 3v18" />
    </>
  ),
  pen: (
    <>
      <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4.5 1.5L5 15z" />
      <path d="m14.5 5.5 3 3" />
    </>
  ),
  briefcase: (
    <>
      <rect x="3" y="7" width="18" height="13" rx="2.5" />
      <path d="M9 7V5a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 15 5v2" />
    </>
  ),
  book: (
    <>
      <path d="M12 6.5C10 5 7 4.5 3.5 4.5a1 1 0 0 0-1 1V17a1 1 0 0 0 1 1c3.5 0 6.5.5 8.5 2" />
      <path d="M12 6.5c2-1.5 5-2 8.5-2a1 1 0 0 1 1 1V17a1 1 0 0 1-1 1c-3.5 0-6.5.5-8.5 2z" />
    </>
  ),
  phone: <path d="M21 16.4v3a2 2 0 0 1-2.2 2 19.8 19.8 0 0 1-8.6-3.1 19.5 19.5 0 0 1-6-6A19.8 19.8 0 0 1 1.1 3.7 2 2 0 0 1 3.1 1.5h3a2 2 0 0 1 2 1.7c.1 1 .4 1.9.7 2.8a2 2 0 0 1-.5 2.1L7.1 9.4a16 16 0 0 0 6 6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.8.7a2 2 0 0 1 1.7 2z" />,
  zap: <path d="M13 2 4 14h7l-1 8 9-12h-7z" />,
  target: (
    <>
      <circle cx="12" cy="12" r="9" />
      <circle cx="12" cy="12" r="5.5" />
      <circle cx="12" cy="12" r="2" />
    </>
  ),
  translate: (
    <>
      <path d="M3 6h11M8.5 3.5V6" />
      <path d="m11 10-4 3.5 4 3.5" />
      <path d="M18.5 20V9m-3.5 3.5 3.5-3.5 3.5 3.5" />
    </>
  ),
  flask: (
    <>
      <path d="M9.5 3.5v6L4 19a1.5 1.5 0 0 0 1.3 2.2h13.4A1.5 1.5 0 0 0 20 19l-5.5-9.5v-6" />
      <path d="M8 3.5h8" />
    </>
  ),
  list: (
    <>
      <path d="M9 6h12M9 12h12M9 18h12" />
      <path d="M4 6h.01M4 12h.01M4 18h.01" />
    </>
  ),
  star: <path d="m12 2.5 2.9 6 6.6.9-4.8 4.6 1.2 6.5L12 17.4l-5.9 3.1 1.2-6.5-4.8-4.6 6.6-.9z" />,
};

// The icon ids in the order the icon picker shows them, and the icon a new mode starts with.
export const MODE_ICON_IDS = Object.freeze(Object.keys(ICONS));
export const DEFAULT_MODE_ICON = "mic";

// One mode icon, square, in the colour of the text around it; an unknown id draws the microphone.
export function ModeIcon({ icon, size = 15 }) {
  const drawing = Object.prototype.hasOwnProperty.call(ICONS, icon) ? ICONS[icon] : ICONS.mic;
  return (
    <svg
      class="mode-icon"
      data-icon={Object.prototype.hasOwnProperty.call(ICONS, icon) ? icon : "mic"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {drawing}
    </svg>
  );
}

// The core as the settings window and the overlay see it: one thin wrapper per core command these
// pages call, the event subscription, and the text of a failed call. It is the one place that
// spells a core command name or argument key; a wrapper passes its values through unchanged and its
// promise resolves with the command's result or rejects with the core's error text as it is.
import { useEffect, useRef } from "preact/hooks";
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
export const getHotkeyError = () => invoke("get_hotkey_error");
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

// Subscribes to one of the core's events (from every source) while the component exists; the
// handler gets the event's payload. The handler of the latest render is the one called, and a
// delivery that arrives after the component went away is dropped (the subscription ends only once
// its own promise has settled).
export function useCoreEvent(event, handler) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let alive = true;
    const unlisten = listen(event, (e) => {
      if (alive) current.current(e.payload);
    });
    return () => {
      alive = false;
      unlisten.then((stop) => stop()).catch(() => {});
    };
  }, [event]);
}

// True while the component exists: an answer that arrives after it went away changes nothing.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// ---------------------------------------------------------------- failures

// What to show of a failed call: the core's message as it is, else the fallback, else what the
// failure says of itself.
export const errorText = (e, fallback) => (typeof e === "string" ? e : fallback ?? String(e?.message ?? e));

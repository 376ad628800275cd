// The "Settings" tab: every global setting in five sections, and the onboarding's replay. Every
// change goes through the frame's onUpdate, which saves the whole record.
import { useEffect, useState } from "preact/hooks";
import { app } from "../../bridge.js";
import { getHotkeyError, getInputDevices, useAlive } from "../../commands.js";
import { HOTKEY_STYLES, ShortcutRecorder } from "../ShortcutRecorder.jsx";
import { ErrorText, Field, LanguageSelect, ModelList, Notice, Section, Segmented, Switch } from "./controls.jsx";
import { useWritingModel, WritingModelNotice } from "./WritingModelNotice.jsx";

const IDLE_CHOICES = [
  [30, "30 seconds"],
  [60, "1 minute"],
  [120, "2 minutes"],
  [300, "5 minutes"],
  [600, "10 minutes"],
  [0, "Never"],
];

const CLEAN_UP_CHOICES = [
  ["off", "Off"],
  ["punctuation", "Punctuation"],
  ["full", "Full AI"],
];
const CLEAN_UP_HINTS = {
  off: "Your words, exactly as spoken.",
  punctuation: "Adds periods, commas, and capitalization.",
};

const CREDITS = [
  ["NVIDIA Parakeet TDT 0.6B v3", "Speech recognition · CC-BY 4.0", "https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3"],
  ["OpenAI Whisper (whisper.cpp)", "Speech recognition · MIT", "https://github.com/ggml-org/whisper.cpp"],
  ["Qwen3 4B by Alibaba Cloud", "Text enhancement · Apache 2.0", "https://huggingface.co/Qwen/Qwen3-4B"],
  ["Kokoro TTS 82M", "Text-to-speech · Apache 2.0", "https://huggingface.co/hexgrad/Kokoro-82M"],
  ["CMU Pronouncing Dictionary", "Phonemes for TTS · BSD", "https://github.com/cmusphinx/cmudict"],
  ["WebKitGTK", "App framework · Apache 2.0 / MIT", "https://webkitgtk.org/"],
];

const isNonEnglish = (language) => !["auto", "en", ""].includes(language ?? "");

export function GeneralTab({ settings, onUpdate, onResetOnboarding }) {
  const [devices, setDevices] = useState([]);
  const [version, setVersion] = useState(null);
  const [creditsOpen, setCreditsOpen] = useState(false);
  const alive = useAlive();
  const llmId = settings.llmModelId;
  // Why the dictation shortcut does nothing, when the system refused it; asked again after the
  // page changes it.
  const [hotkeyError, setHotkeyError] = useState(null);
  const readHotkeyError = () =>
    getHotkeyError()
      .then((e) => alive.current && setHotkeyError(typeof e === "string" ? e : null))
      .catch(() => {});
  useEffect(() => {
    readHotkeyError();
  }, []);

  // Read when the tab shows and again whenever the writing model changes, with its readiness below.
  useEffect(() => {
    getInputDevices()
      .then((d) => alive.current && setDevices(Array.isArray(d) ? d : []))
      .catch(() => {});
    app
      .getVersion()
      .then((v) => alive.current && setVersion(v))
      .catch(() => {});
  }, [llmId]);
  // Here the writing model is the settings' own: only its download counts.
  const writing = useWritingModel({
    isWritingModel: (modelId) => modelId === llmId,
    modelToDownload: () => llmId,
    askAgainOn: [llmId],
  });

  const nonEnglish = isNonEnglish(settings.language);
  const enhancing = settings.enhancementMode !== "off";

  return (
    <div class="tab-content settings-tab">
      <Section title="Listening">
        <Field label="Listening model" name="listening-model">
          <ModelList
            families={["parakeet", "whisper"]}
            onModelActivated={(id) => onUpdate({ activeModelId: id, language: "auto" })}
          />
        </Field>
        <Field label="Language" name="language">
          <LanguageSelect value={settings.language} activeModelId={settings.activeModelId} onChange={(language) => onUpdate({ language })} />
          {nonEnglish && (
            <Notice name="language-english-only">AI text enhancement is English-only. It will be automatically skipped for this language.</Notice>
          )}
        </Field>
        <Field label="Microphone" name="microphone">
          <select class="select" name="inputDevice" value={settings.inputDevice ?? ""} onChange={(e) => onUpdate({ inputDevice: e.currentTarget.value })}>
            <option value="">System default</option>
            {devices.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Free memory after" name="idle-unload">
          <select
            class="select"
            name="idleUnloadSecs"
            value={String(settings.idleUnloadSecs)}
            onChange={(e) => onUpdate({ idleUnloadSecs: Number(e.currentTarget.value) })}
          >
            {IDLE_CHOICES.map(([v, t]) => (
              <option key={v} value={String(v)}>
                {t}
              </option>
            ))}
          </select>
          <p class="hint">Unloads all models when idle to free up memory.</p>
        </Field>
      </Section>

      <Section title="Writing">
        <Field label="Writing model" name="writing-model">
          <ModelList families={["llm"]} settings={settings} onSettingsChanged={(next) => onUpdate(next)} />
        </Field>
        <Field label="Clean up" name="clean-up">
          <Segmented
            name="enhancementMode"
            value={settings.enhancementMode}
            options={CLEAN_UP_CHOICES}
            onChange={(enhancementMode) => onUpdate({ enhancementMode })}
          />
          <p class="hint">{CLEAN_UP_HINTS[settings.enhancementMode] ?? "Fixes grammar, removes filler words, and cleans up corrections."}</p>
          {nonEnglish && enhancing && (
            <Notice name="enhancement-skipped">Enhancement will be skipped — not yet supported for the selected language.</Notice>
          )}
          {enhancing && !writing.ready && (
            <WritingModelNotice writing={writing}>The writing model needs to be downloaded before enhancement will work.</WritingModelNotice>
          )}
        </Field>
        {enhancing && (
          <Field label="Voice commands" hint="Select text, hold shortcut, and say how to change it" name="voice-commands">
            <Switch name="commandEnabled" checked={!!settings.commandEnabled} onChange={(commandEnabled) => onUpdate({ commandEnabled })} />
          </Field>
        )}
        {enhancing && settings.commandEnabled && (
          <Field label="Voice command shortcut" name="command-hotkey">
            <ShortcutRecorder name="commandHotkey" value={settings.commandHotkey ?? ""} onChange={(commandHotkey) => onUpdate({ commandHotkey })} />
          </Field>
        )}
      </Section>

      <Section title="Shortcuts">
        <Field label="Dictation shortcut" name="hotkey">
          <ShortcutRecorder name="hotkey" value={settings.hotkey} onChange={(hotkey) => onUpdate({ hotkey }).then(readHotkeyError)} />
          <ErrorText class="field-error" tag="p" text={hotkeyError && `Not active: ${hotkeyError}`} />
        </Field>
        <Field label="Shortcut style" name="hotkey-mode">
          <Segmented
            name="hotkeyMode"
            value={settings.hotkeyMode}
            options={HOTKEY_STYLES}
            onChange={(hotkeyMode) => onUpdate({ hotkeyMode }).then(readHotkeyError)}
          />
        </Field>
        <Field label="Mode switcher" hint="Quickly switch between modes without opening settings." name="mode-switcher">
          <ShortcutRecorder
            name="modeSwitcherHotkey"
            value={settings.modeSwitcherHotkey ?? ""}
            onChange={(modeSwitcherHotkey) => onUpdate({ modeSwitcherHotkey })}
          />
          {settings.modeSwitcherHotkey && (
            <button type="button" class="link" data-action="clear-mode-switcher" onClick={() => onUpdate({ modeSwitcherHotkey: "" })}>
              Clear shortcut
            </button>
          )}
        </Field>
      </Section>

      <Section title="General">
        <Field label="Theme" name="theme">
          <Segmented
            name="theme"
            value={settings.theme}
            options={["system", "dark", "light"].map((v) => [v, v[0].toUpperCase() + v.slice(1)])}
            onChange={(theme) => onUpdate({ theme })}
          />
        </Field>
        <Field label="Launch at login" name="auto-start">
          <Switch name="autoStart" checked={!!settings.autoStart} onChange={(autoStart) => onUpdate({ autoStart })} />
        </Field>
        <Field label="Version" name="version">
          <span class="version">{version ? `v${version}` : "…"}</span>
        </Field>
      </Section>

      <section class="section credits" data-section="Acknowledgements">
        <button type="button" class="credits-heading" aria-expanded={creditsOpen ? "true" : "false"} onClick={() => setCreditsOpen(!creditsOpen)}>
          <span class="section-title">Acknowledgements</span>
          <span class="credits-toggle">show ▾</span>
        </button>
        {creditsOpen && (
          <div class="section-body">
            <p class="hint">Wendro is built on the shoulders of open research and open source.</p>
            {CREDITS.map(([name, note, url]) => (
              <div class="credit" key={name}>
                <div>
                  <div class="credit-name">{name}</div>
                  <div class="hint">{note}</div>
                </div>
                <a class="link" href={url} target="_blank" rel="noopener noreferrer">
                  View ↗
                </a>
              </div>
            ))}
          </div>
        )}
      </section>

      <div class="field replay-row" data-field="replay-onboarding">
        <div class="field-label">Replay onboarding</div>
        <button type="button" class="button small" data-action="reset-onboarding" onClick={onResetOnboarding}>
          Reset
        </button>
      </div>
    </div>
  );
}

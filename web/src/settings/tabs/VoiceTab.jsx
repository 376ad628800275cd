// The "Read Aloud" tab: the voice model, voice, speed, read-aloud shortcut and a phrase to try.
import { useEffect, useRef, useState } from "preact/hooks";
import { checkTtsReady, errorText, getTtsVoices, isSpeaking, speakText, stopSpeaking, useAlive } from "../../commands.js";
import { useModelDownload } from "../modelState.js";
import { ShortcutRecorder } from "../ShortcutRecorder.jsx";
import { DownloadIcon, ErrorText, Field, ProgressBar, Section, Switch } from "./controls.jsx";

export const VOICE_MODEL_ID = "kokoro-v1-0-q8f16";
const FALLBACK_VOICES = [
  ["af_heart", "Heart (American English) - Female"],
  ["af_sky", "Sky (American English) - Female"],
  ["am_adam", "Adam (American English) - Male"],
  ["am_michael", "Michael (American English) - Male"],
  ["bf_emma", "Emma (British English) - Female"],
  ["bm_daniel", "Daniel (British English) - Male"],
];
const SAMPLE = "Hello! This is Kokoro, your on-device text to speech engine.";

export function VoiceTab({ settings, onUpdate }) {
  const [voices, setVoices] = useState([]);
  const [ready, setReady] = useState(false);
  const [speaking, setSpeaking] = useState(false);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState(null);
  const [sample, setSample] = useState(SAMPLE);
  const alive = useAlive();
  const poll = useRef(null);

  const readiness = async () => {
    try {
      const r = !!(await checkTtsReady());
      if (!alive.current) return;
      setReady(r);
      if (r) {
        const v = await getTtsVoices();
        if (alive.current) setVoices(Array.isArray(v) ? v : []);
      }
    } catch {
      // the fallback voices stay offered
    }
  };

  useEffect(() => {
    readiness();
    return () => clearInterval(poll.current);
  }, []);
  const { progress, download } = useModelDownload({
    isModel: (modelId) => modelId === VOICE_MODEL_ID,
    modelToDownload: () => VOICE_MODEL_ID,
    onComplete: readiness,
  });

  const speak = async () => {
    if (!sample.trim() || pending) return;
    setError(null);
    setPending(true);
    setSpeaking(true);
    try {
      await speakText(sample);
      if (!alive.current) return;
      clearInterval(poll.current);
      poll.current = setInterval(async () => {
        try {
          if (!(await isSpeaking())) {
            clearInterval(poll.current);
            if (alive.current) setSpeaking(false);
          }
        } catch {
          clearInterval(poll.current);
          if (alive.current) setSpeaking(false);
        }
      }, 300);
    } catch (e) {
      console.warn("TTS failed:", e);
      if (alive.current) {
        setError(errorText(e));
        setSpeaking(false);
      }
    } finally {
      if (alive.current) setPending(false);
    }
  };
  const stop = async () => {
    try {
      await stopSpeaking();
    } catch (e) {
      console.warn("Stop failed:", e);
    }
    if (alive.current) setSpeaking(false);
  };

  const options = voices.length ? voices.map((v) => [v.id, `${v.name} - ${v.gender}`]) : FALLBACK_VOICES;
  // A saved voice that is not on offer is left as it is; the list shows its first entry until the
  // user chooses (a select given a value it lacks would show nothing).
  const shownVoice = options.some(([id]) => id === settings.ttsVoice) ? settings.ttsVoice : options[0][0];
  const speed = Number(settings.ttsSpeed ?? 1);

  return (
    <div class="tab-content voice-tab">
      <Section title="Text-to-Speech Model">
        <div class="card model-card" data-model={VOICE_MODEL_ID}>
          <div class="model-info">
            <div class="model-title">
              <span class="model-name">Kokoro TTS v1.0</span>
              {ready && (
                <span class="badge badge-active">
                  <span class="dot" />
                  Ready
                </span>
              )}
            </div>
            <div class="model-facts">
              ~111 MB<span class="fact-dot" />
              51 voices<span class="fact-dot" />8 languages
            </div>
          </div>
          <div class="model-actions">
            {progress !== null ? (
              <div class="model-progress">
                <ProgressBar progress={progress} />
              </div>
            ) : (
              !ready && (
                <button type="button" class="button small" data-action="download" onClick={download}>
                  <DownloadIcon />
                  Download
                </button>
              )
            )}
          </div>
        </div>
      </Section>

      <Section title="Voice">
        <Field label="Active voice" name="voice">
          <select class="select" name="ttsVoice" value={shownVoice} onChange={(e) => onUpdate({ ttsVoice: e.currentTarget.value })}>
            {options.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </Field>
      </Section>

      <Section title="Speed">
        <div class="slider-row">
          <input
            type="range"
            name="ttsSpeed"
            min="0.5"
            max="2"
            step="0.1"
            value={String(speed)}
            onInput={(e) => onUpdate({ ttsSpeed: Number(e.currentTarget.value) })}
          />
          <span class="slider-value">{speed.toFixed(1)}x</span>
        </div>
      </Section>

      <Section title="Read Aloud Shortcut">
        <Field label="Hotkey" hint="Copy text, then press this shortcut to read it aloud. Press again to stop." hintBelow name="tts-hotkey">
          <ShortcutRecorder name="ttsHotkey" value={settings.ttsHotkey ?? ""} onChange={(ttsHotkey) => onUpdate({ ttsHotkey })} />
        </Field>
        <Field label="Enable TTS hotkey" name="tts-enabled">
          <Switch name="ttsEnabled" checked={!!settings.ttsEnabled} onChange={(ttsEnabled) => onUpdate({ ttsEnabled })} />
        </Field>
      </Section>

      <Section title="Try It">
        <div class="input-row">
          <input
            class="input"
            name="sample"
            placeholder="Type something to hear it spoken..."
            value={sample}
            onInput={(e) => setSample(e.currentTarget.value)}
          />
          {speaking ? (
            <button type="button" class="button danger" data-action="stop" onClick={stop}>
              ■ Stop
            </button>
          ) : (
            <button type="button" class="button" data-action="speak" disabled={!ready || !sample.trim() || pending} onClick={speak}>
              {pending ? "Loading model..." : "▶ Speak"}
            </button>
          )}
        </div>
        <ErrorText tag="p" text={error} />
      </Section>
    </div>
  );
}

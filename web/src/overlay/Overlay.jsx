// The overlay's state: which element shows ("idle", "recording", "enhancing", "tts-loading",
// "speaking"), the level, the live text, the mode badge and the words read aloud.
import { useEffect, useState } from "preact/hooks";
import { getActiveMode, stopSpeaking, useCoreEvent } from "../commands.js";
import { ModePicker } from "./ModePicker.jsx";
import { ReadAloudPanel } from "./ReadAloudPanel.jsx";
import { RecordingPill } from "./RecordingPill.jsx";

export function Overlay() {
  const [state, setState] = useState("idle");
  const [level, setLevel] = useState(0);
  const [liveText, setLiveText] = useState("");
  const [speech, setSpeech] = useState(null); // {sentences, sentence, word}
  const [badge, setBadge] = useState(null); // {icon, name}
  const [view, setView] = useState("full"); // "full" or "focus", kept for the page's life
  const [activeId, setActiveId] = useState("");

  useEffect(() => {
    getActiveMode().then(
      (m) => {
        if (m) setBadge((b) => b ?? { icon: m.icon, name: m.name });
      },
      () => {},
    );
  }, []);

  const endSpeech = () => {
    setState("idle");
    setSpeech(null);
  };
  useCoreEvent("recording-started", (p) => {
    setState("recording");
    setLiveText("");
    if (p && typeof p.modeName === "string" && p.modeName !== "") setBadge({ icon: p.modeIcon, name: p.modeName });
  });
  useCoreEvent("audio-level", (p) => setLevel(typeof p?.level === "number" ? p.level : 0));
  useCoreEvent("streaming-partial", (p) => setLiveText(typeof p?.text === "string" ? p.text : ""));
  useCoreEvent("recording-stopped", () => setState("idle"));
  useCoreEvent("enhancing-started", () => setState("enhancing"));
  useCoreEvent("enhancing-completed", () => setState("idle"));
  useCoreEvent("transcription-error", () => setState("idle"));
  useCoreEvent("tts-loading", () => {
    setState("tts-loading");
    setSpeech(null);
  });
  useCoreEvent("tts-text", (p) =>
    setSpeech({ sentences: Array.isArray(p?.sentences) ? p.sentences.map(String) : [], sentence: -1, word: -1 }),
  );
  useCoreEvent("tts-started", () => setState("speaking"));
  useCoreEvent("tts-word", (p) => setSpeech((s) => (s && p ? { ...s, sentence: p.sentenceIndex, word: p.wordIndex } : s)));
  useCoreEvent("tts-done", endSpeech);
  useCoreEvent("tts-error", endSpeech);
  useCoreEvent("mode-changed", (p) => {
    if (!p) return;
    setBadge({ icon: p.icon, name: p.name });
    setActiveId(p.id);
  });

  const stop = () => {
    stopSpeaking().catch(() => {});
    endSpeech();
  };

  return (
    <div class="overlay" data-state={state}>
      {(state === "recording" || state === "enhancing") && (
        <RecordingPill state={state} level={level} liveText={liveText} badge={badge} />
      )}
      {(state === "tts-loading" || state === "speaking") && (
        <ReadAloudPanel state={state} speech={speech} view={view} onToggleView={() => setView((v) => (v === "full" ? "focus" : "full"))} onStop={stop} />
      )}
      <ModePicker activeId={activeId} setActiveId={setActiveId} />
    </div>
  );
}

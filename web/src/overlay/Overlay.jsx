// The overlay's state: which element shows ("idle", "recording", "enhancing", "tts-loading",
// "speaking"), the level, the live text, the mode badge and the words read aloud.
import { useEffect, useRef, useState } from "preact/hooks";
import { getActiveMode, listenEvent, stopSpeaking } from "../shared.jsx";
import { ModePicker } from "./ModePicker.jsx";
import { ReadAloudPanel } from "./ReadAloudPanel.jsx";
import { RecordingPill } from "./RecordingPill.jsx";

// Subscribes to each named event while the component exists; events after the teardown are
// ignored, and every subscription is released.
export function useEvents(handlers) {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(() => {
    let alive = true;
    const unlisten = Object.keys(current.current).map((name) =>
      listenEvent(name, (e) => {
        if (alive) current.current[name]?.(e.payload);
      }),
    );
    return () => {
      alive = false;
      for (const u of unlisten) u.then((f) => f()).catch(() => {});
    };
  }, []);
}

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

  useEvents({
    "recording-started": (p) => {
      setState("recording");
      setLiveText("");
      if (p && typeof p.modeName === "string" && p.modeName !== "") setBadge({ icon: p.modeIcon, name: p.modeName });
    },
    "audio-level": (p) => setLevel(typeof p?.level === "number" ? p.level : 0),
    "streaming-partial": (p) => setLiveText(typeof p?.text === "string" ? p.text : ""),
    "recording-stopped": () => setState("idle"),
    "enhancing-started": () => setState("enhancing"),
    "enhancing-completed": () => setState("idle"),
    "transcription-error": () => setState("idle"),
    "tts-loading": () => {
      setState("tts-loading");
      setSpeech(null);
    },
    "tts-text": (p) =>
      setSpeech({ sentences: Array.isArray(p?.sentences) ? p.sentences.map(String) : [], sentence: -1, word: -1 }),
    "tts-started": () => setState("speaking"),
    "tts-word": (p) =>
      setSpeech((s) => (s && p ? { ...s, sentence: p.sentenceIndex, word: p.wordIndex } : s)),
    "tts-done": () => {
      setState("idle");
      setSpeech(null);
    },
    "tts-error": () => {
      setState("idle");
      setSpeech(null);
    },
    "mode-changed": (p) => {
      if (!p) return;
      setBadge({ icon: p.icon, name: p.name });
      setActiveId(p.id);
    },
  });

  const stop = () => {
    stopSpeaking().catch(() => {});
    setState("idle");
    setSpeech(null);
  };

  return (
    <div class="overlay" data-state={state}>
      {(state === "recording" || state === "enhancing") && (
        <RecordingPill state={state} level={level} liveText={liveText} badge={badge} />
      )}
      {(state === "tts-loading" || state === "speaking") && (
        <ReadAloudPanel state={state} speech={speech} view={view} onToggleView={() => setView((v) => (v === "full" ? "focus" : "full"))} onStop={stop} />
      )}
      <ModePicker activeId={activeId} setActiveId={setActiveId} useEvents={useEvents} />
    </div>
  );
}

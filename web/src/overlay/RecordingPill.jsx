// The pill at the bottom centre while a dictation is recorded or enhanced.
import { useEffect, useRef } from "preact/hooks";
import { ModeIcon } from "../icons.jsx";
import { LevelMeter } from "./LevelMeter.jsx";

export function RecordingPill({ state, level, liveText, badge }) {
  const recording = state === "recording";
  const hasText = liveText.trim() !== "";
  const end = useRef(null);
  useEffect(() => {
    if (recording && hasText) end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [liveText]);
  return (
    <div class={recording ? "pill" : "pill enhancing"} data-pill={state}>
      <div class="pill-row">
        {recording ? (
          <>
            <span class="rec-dot" />
            <LevelMeter level={level} />
          </>
        ) : (
          <svg class="spark" width="13" height="13" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M12 1c.6 5.6 5.4 10.4 11 11-5.6.6-10.4 5.4-11 11-.6-5.6-5.4-10.4-11-11C6.6 11.4 11.4 6.6 12 1z" fill="currentColor" />
          </svg>
        )}
        <span class="status-word">{recording ? (hasText ? "" : "Listening") : "Enhancing"}</span>
        {recording && badge && (
          <span class="mode-badge">
            <ModeIcon icon={badge.icon} size={12} />
            <span class="mode-name">{badge.name}</span>
          </span>
        )}
      </div>
      {recording && hasText && (
        <div class="live-text">
          {liveText}
          <span ref={end} class="live-end" />
        </div>
      )}
    </div>
  );
}

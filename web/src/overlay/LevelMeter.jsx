// Five bars that follow the audio level, redrawn on every animation frame. The level is read
// through a reference, so frequent "audio-level" events do not restart the animation.
import { useEffect, useRef } from "preact/hooks";

const N = 5;
const C = N / 2;

export function barHeight(u, level, phase) {
  return 0.08 + level * (1 - (0.5 * Math.abs(u - C)) / C) * (0.6 + 0.3 * Math.sin(2.5 * phase + 0.6 * u)) * 0.9;
}

export function LevelMeter({ level }) {
  const levelRef = useRef(level);
  levelRef.current = level;
  const bars = useRef([]);
  useEffect(() => {
    let phase = 0;
    let frame = requestAnimationFrame(function draw() {
      for (let u = 0; u < N; u++) {
        const bar = bars.current[u];
        if (bar) bar.style.height = `${Math.max(8, 100 * barHeight(u, levelRef.current, phase))}%`;
      }
      phase += 0.06;
      frame = requestAnimationFrame(draw);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div class="meter" aria-hidden="true">
      {Array.from({ length: N }, (_, u) => (
        <span key={u} class="meter-bar" ref={(el) => (bars.current[u] = el)} />
      ))}
    </div>
  );
}

// The onboarding's small stroked icons; the microphone, the lightning bolt and the star are the
// mode icons' drawings.
import { MODE_ICONS, StrokeIcon } from "../icons.jsx";

const PATHS = {
  mic: MODE_ICONS.mic,
  layers: <path d="m12 3 9 4.5-9 4.5-9-4.5zM3 12l9 4.5 9-4.5M3 16.5 12 21l9-4.5" />,
  zap: MODE_ICONS.zap,
  globe: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
    </>
  ),
  star: MODE_ICONS.star,
  clock: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </>
  ),
  hand: <path d="M8 13V5.5a1.5 1.5 0 0 1 3 0V11m0-6.5v-1a1.5 1.5 0 0 1 3 0V11m0-5.5a1.5 1.5 0 0 1 3 0V11m0-3a1.5 1.5 0 0 1 3 0v6a7 7 0 0 1-7 7h-1a7 7 0 0 1-5.6-2.8L3.3 14a1.5 1.5 0 0 1 2.4-1.8L8 14.5" />,
  keyboard: (
    <>
      <rect x="2.5" y="6" width="19" height="12" rx="2" />
      <path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M8 14h8" />
    </>
  ),
  check: (
    <>
      <circle cx="12" cy="12" r="9.5" />
      <path d="m7.5 12.5 3 3 6-6.5" />
    </>
  ),
};

export function Icon({ name, big = false }) {
  return (
    <StrokeIcon class={big ? "icon big" : "icon"} name={name} size={big ? 40 : 18}>
      {PATHS[name]}
    </StrokeIcon>
  );
}

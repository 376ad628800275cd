// The pages' stroked icons: the frame every outline icon is drawn in, and the mode icons.

// An outline drawing, square, in the colour of the text around it with round caps and joins.
// `grid` is the side of the drawing's own coordinates.
export function StrokeIcon({ size, grid = 24, weight = 1.5, class: className, name, children }) {
  return (
    <svg
      class={className}
      data-icon={name}
      width={size}
      height={size}
      viewBox={`0 0 ${grid} ${grid}`}
      fill="none"
      stroke="currentColor"
      stroke-width={weight}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

// Each mode icon: one to three stroked outlines on a 24 x 24 grid.
export const MODE_ICONS = {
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
export const MODE_ICON_IDS = Object.freeze(Object.keys(MODE_ICONS));
export const DEFAULT_MODE_ICON = "mic";

// One mode icon, square, in the colour of the text around it; an unknown id draws the microphone.
export function ModeIcon({ icon, size = 15 }) {
  const id = Object.prototype.hasOwnProperty.call(MODE_ICONS, icon) ? icon : "mic";
  return (
    <StrokeIcon class="mode-icon" name={id} size={size}>
      {MODE_ICONS[id]}
    </StrokeIcon>
  );
}

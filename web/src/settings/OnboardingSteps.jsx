// The onboarding's six steps as they show: the welcome, the permissions, the dictation shortcut,
// the speech model, the optional extras and the summary. Onboarding.jsx holds their state.
import { HOTKEY_STYLES, ShortcutRecorder } from "./ShortcutRecorder.jsx";
import { isSpeechModel, languageText, sizeText } from "./modelText.js";
import { Icon } from "./OnboardingIcons.jsx";

export const TIPS = [
  "Hold Ctrl+Alt+Space to record, release to transcribe.",
  "Works in any app — email, Slack, your code editor.",
  "Add custom vocabulary in Settings for technical terms.",
  "Enable text enhancement for auto-punctuation.",
];
export const satisfied = (status) => status === "granted" || status === "stale";

// The first downloaded model of a kind, in catalog order: what the summary names.
export const firstDownloaded = (models, test) => models.catalog.find((m) => test(m) && models.downloaded[m.id]);

// ---------------------------------------------------------------- welcome

const FEATURES = [
  ["mic", "Voice to Text", "Press a hotkey, speak, text appears"],
  ["layers", "On-device", "Nothing leaves your computer"],
  ["zap", "Real-time", "Streaming transcription as you speak"],
  ["globe", "25+ Languages", "Parakeet for speed, Whisper for coverage"],
  ["star", "AI Enhancement", "Punctuation, grammar, rewriting"],
  ["clock", "Text to Speech", "51 voices with word highlighting"],
];

export function Welcome() {
  return (
    <>
      <img class="logo" src="/logo.png" alt="Wendro" width="56" height="56" />
      <h1 class="title">
        Welcome to <span class="product">Wendro</span>
      </h1>
      <p class="lead">On-device speech-to-text that's private, fast, and works everywhere.</p>
      <div class="features">
        {FEATURES.map(([icon, title, line], i) => (
          <div key={title} class="feature" style={{ animationDelay: `${0.04 * (i + 1)}s` }}>
            <Icon name={icon} />
            <div>
              <div class="feature-title">{title}</div>
              <div class="feature-line">{line}</div>
            </div>
          </div>
        ))}
      </div>
    </>
  );
}

// ---------------------------------------------------------------- permissions

function PermissionStatus({ status, onRequest, label }) {
  if (status === "checking") return <span class="status">Checking…</span>;
  if (status === "granted") return <span class="status granted">Granted</span>;
  if (status === "waiting") return <span class="status">Waiting…</span>;
  if (status === "stale")
    return (
      <button type="button" class="small" onClick={onRequest}
        title="Permission may be stale from a previous install. Click to verify in your system settings.">
        Verify
      </button>
    );
  return (
    <button type="button" class="small" onClick={onRequest}>
      {label}
    </button>
  );
}

export function Permissions({ mic, access, input, onMic, onAccess, onInput }) {
  const rows = [
    ["mic", "Microphone", "Needed to hear your voice. Audio is processed locally and never sent anywhere.", mic, onMic, "Grant"],
    ["hand", "Accessibility", "Needed to paste transcribed text into whatever app you're using.", access, onAccess, "Open Settings"],
    ["keyboard", "Input Monitoring", "Needed for global shortcuts and snippet expansion to work in any app.", input, onInput, "Open Settings"],
  ];
  const stale = access === "stale" || input === "stale";
  const all = satisfied(mic) && satisfied(access) && satisfied(input);
  return (
    <>
      <h1 class="title">Permissions</h1>
      <p class="lead">
        Wendro needs a few permissions to listen, type, and respond to shortcuts. Everything stays on your device.
      </p>
      <div class="cards">
        {rows.map(([icon, title, text, status, onRequest, label]) => (
          <div key={title} class="card permission" data-permission={title}>
            <Icon name={icon} />
            <div class="card-body">
              <div class="card-title">{title}</div>
              <div class="card-text">{text}</div>
            </div>
            <PermissionStatus status={status} onRequest={onRequest} label={label} />
          </div>
        ))}
      </div>
      {stale ? (
        <p class="hint">
          Some permissions appear enabled from a previous install. Click <b>Verify</b> to open Settings and toggle
          them off → on so they work with this version.
        </p>
      ) : !all ? (
        <p class="hint">You can set these up later in your system settings.</p>
      ) : null}
    </>
  );
}

// ---------------------------------------------------------------- shortcut

export function Hotkey({ hotkey, hotkeyMode, save }) {
  return (
    <>
      <Icon name="keyboard" big />
      <h1 class="title">Dictation shortcut</h1>
      <p class="lead">Choose the shortcut you'll use to start dictating. Click below and press your preferred key combo.</p>
      <div class="recorder-row">
        <ShortcutRecorder name="hotkey" value={hotkey} onChange={(v) => save({ hotkey: v })} />
      </div>
      <div class="label">Shortcut style</div>
      <div class="segments" role="group">
        {HOTKEY_STYLES.map(([value, text]) => (
          <button key={value} type="button" data-value={value} class={hotkeyMode === value ? "segment on" : "segment"}
            onClick={() => save({ hotkeyMode: value })}>
            {text}
          </button>
        ))}
      </div>
      <p class="hint">
        {hotkeyMode === "hold" ? "Hold the shortcut while speaking, release when done." : "Press once to start, press again to stop."}
      </p>
    </>
  );
}

// ---------------------------------------------------------------- speech model

export function ModelStep({ models, selected, setSelected, tip, anyDownloading }) {
  const chosen = models.catalog.find((m) => m.id === selected);
  const progress = models.downloading[selected] ?? 0;
  const percent = Math.round(progress * 100);
  return (
    <>
      <h1 class="title">Choose a model</h1>
      <p class="lead">Pick a speech engine to download.</p>
      {anyDownloading ? (
        <div class="download-view">
          <div class="big-percent">{`${percent}%`}</div>
          <div class="bar">
            <div class="bar-fill" style={{ width: `${percent}%` }} />
          </div>
          <div class="downloading-line">{`Downloading ${chosen?.name ?? ""}...`}</div>
          <div key={tip} class="tip">
            {TIPS[tip]}
          </div>
        </div>
      ) : (
        <div class="model-rows">
          {models.catalog.filter(isSpeechModel).map((m) => (
            <button key={m.id} type="button" data-model={m.id} class={m.id === selected ? "model-row selected" : "model-row"}
              onClick={() => setSelected(m.id)}>
              <div class="model-name">
                {m.name}
                {models.downloaded[m.id] && <span class="ready-tag">Ready</span>}
              </div>
              <div class="model-meta">
                {`${sizeText(m.sizeMb)} · ${languageText(m.languages)}${m.supportsStreaming ? " · Streaming" : ""}`}
              </div>
            </button>
          ))}
        </div>
      )}
    </>
  );
}

// ---------------------------------------------------------------- extras

export function Extras({ models }) {
  const cards = [
    ...models.catalog.filter((m) => m.family === "kokoro"),
    ...models.catalog.filter((m) => m.family === "llm"),
  ];
  return (
    <>
      <h1 class="title">Optional extras</h1>
      <p class="lead">Download additional models to unlock more features. You can always do this later in Settings.</p>
      <div class="cards">
        {cards.map((m) => {
          const kokoro = m.family === "kokoro";
          const line = kokoro
            ? `${m.name} · ${sizeText(m.sizeMb)} · 51 voices · ${(m.languages ?? []).length} languages`
            : `${m.name} · ${sizeText(m.sizeMb)} · Fixes grammar, punctuation & filler words`;
          const downloading = m.id in models.downloading;
          return (
            <div key={m.id} class="card extra" data-model={m.id}>
              <div class="card-body">
                <div class="card-title">
                  <Icon name={kokoro ? "mic" : "star"} />
                  {kokoro ? "Read Aloud" : "Text Enhancement"}
                  {models.downloaded[m.id] && <span class="ready-tag">Ready</span>}
                </div>
                <div class="card-text">{line}</div>
                {downloading ? (
                  <div class="bar thin">
                    <div class="bar-fill" style={{ width: `${Math.round((models.downloading[m.id] ?? 0) * 100)}%` }} />
                  </div>
                ) : models.downloaded[m.id] ? null : (
                  <button type="button" class="small" onClick={() => models.download(m.id)}>
                    {`Download ${sizeText(m.sizeMb)}`}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </>
  );
}

// ---------------------------------------------------------------- ready

function SummaryRow({ label, ok, value }) {
  return (
    <div class="summary-row" data-row={label}>
      <span class="summary-label">{label}</span>
      <span class={ok ? "summary-dot ok" : "summary-dot"} />
      <span class="summary-value">{value ?? (ok ? "Ready" : "Later")}</span>
    </div>
  );
}

export function Ready({ models, hotkey, statuses }) {
  const speech = firstDownloaded(models, isSpeechModel);
  const voice = firstDownloaded(models, (m) => m.family === "kokoro");
  const writing = firstDownloaded(models, (m) => m.family === "llm");
  const keys = hotkey.split("+");
  return (
    <>
      <Icon name="check" big />
      <h1 class="title">You're ready</h1>
      <p class="lead ready-keys">
        Press{" "}
        {keys.map((k, i) => (
          <span key={i}>
            {i > 0 && " + "}
            <kbd class="keycap">{k}</kbd>
          </span>
        ))}{" "}
        to start dictating.
      </p>
      <div class="summary">
        <SummaryRow label="Microphone" ok={satisfied(statuses.mic)} />
        <SummaryRow label="Accessibility" ok={satisfied(statuses.access)} />
        <SummaryRow label="Input Monitoring" ok={satisfied(statuses.input)} />
        <SummaryRow label="Shortcut" ok value={hotkey} />
        <SummaryRow label="Speech Model" ok value={speech?.name} />
        <SummaryRow label="Read Aloud" ok={!!voice} value={voice?.name} />
        <SummaryRow label="Enhancement" ok={!!writing} value={writing?.name} />
      </div>
    </>
  );
}

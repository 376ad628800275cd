// The onboarding: six steps from the welcome to the summary, shown by the frame instead of the
// tabs until it is complete. It remembers its step in web storage and in the settings.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { currentSystem, invoke } from "../bridge.js";
import { getSettings, openAccessibilitySettings, openInputMonitoringSettings, updateSettings } from "../commands.js";
import { useModelState } from "./modelState.js";
import { isSpeechModel, languageText, sizeText } from "./modelText.js";
import { ShortcutRecorder } from "./ShortcutRecorder.jsx";
import { STEP_KEY, readStorage, writeStorage } from "./storage.js";
import { Icon } from "./OnboardingIcons.jsx";
import "./Onboarding.css";

export const STEPS = ["welcome", "permissions", "hotkey", "model", "extras", "ready"];
export const TIPS = [
  "Hold Alt+Space to record, release to transcribe.",
  "Works in any app — email, Slack, your code editor.",
  "Add custom vocabulary in Settings for technical terms.",
  "Enable text enhancement for auto-punctuation.",
];
const satisfied = (status) => status === "granted" || status === "stale";

const permission = (kind, action) => invoke(`plugin:macos-permissions|${action}_${kind}_permission`);

export function Onboarding({ onComplete }) {
  const storedStep = useRef(readStorage(STEP_KEY));
  const [step, setStep] = useState(() => (STEPS.includes(storedStep.current) ? storedStep.current : "welcome"));
  const [direction, setDirection] = useState("forward");
  const [selected, setSelected] = useState("parakeet-tdt-0.6b-v3");
  const [settings, setSettings] = useState(null); // null until read
  const settingsRef = useRef(null);
  const [mic, setMic] = useState("checking");
  const [access, setAccess] = useState("checking");
  const [input, setInput] = useState("checking");
  const pressed = useRef({ accessibility: false, input: false });
  const [tip, setTip] = useState(0);
  const models = useModelState();

  // Saving: dropped until the settings were read; otherwise merged and sent whole.
  const save = useCallback((partial) => {
    if (!settingsRef.current) return;
    const merged = { ...settingsRef.current, ...partial };
    settingsRef.current = merged;
    setSettings(merged);
    updateSettings(merged).catch((e) => console.error("Failed to save settings:", e));
  }, []);

  useEffect(() => {
    getSettings().then(
      (s) => {
        settingsRef.current = s;
        setSettings(s);
        if (storedStep.current === null && STEPS.includes(s?.onboardingStep)) setStep(s.onboardingStep);
      },
      (e) => console.error("Failed to load settings:", e),
    );
  }, []);

  // Remembering the step shown.
  useEffect(() => {
    writeStorage(STEP_KEY, step);
    if (settingsRef.current && settingsRef.current.onboardingStep !== step) save({ onboardingStep: step });
  }, [step, settings === null]);

  const go = (delta) => {
    const i = STEPS.indexOf(step) + delta;
    if (i < 0 || i >= STEPS.length) return;
    setDirection(delta > 0 ? "forward" : "backward");
    setStep(STEPS[i]);
  };
  const next = () => go(1);
  const back = () => go(-1);

  // Permission polling while the permissions step is shown.
  useEffect(() => {
    if (step !== "permissions") return;
    let alive = true;
    const poll = async () => {
      const ask = (kind) => permission(kind, "check").then((v) => v === true, () => false);
      const [m, a, i, system] = await Promise.all([
        ask("microphone"),
        ask("accessibility"),
        ask("input_monitoring"),
        currentSystem(),
      ]);
      if (!alive) return;
      // On Linux a check answers what the display server offers now: nothing there is left over
      // from an earlier install, so nothing is stale.
      const fresh = (kind) => pressed.current[kind] || system === "linux";
      setMic(m ? "granted" : "needed");
      setAccess(a ? (fresh("accessibility") ? "granted" : "stale") : "needed");
      setInput(i ? (fresh("input") ? "granted" : "stale") : "needed");
    };
    poll();
    const timer = setInterval(poll, 1000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [step]);

  // Automatic advance: once per visit, when all three are granted, 800 ms later.
  const advanced = useRef(false);
  useEffect(() => {
    if (step !== "permissions") advanced.current = false;
  }, [step]);
  useEffect(() => {
    if (step !== "permissions" || advanced.current) return;
    if (mic === "granted" && access === "granted" && input === "granted") {
      // Armed once per visit: a status that changes before it fires cancels it for good.
      advanced.current = true;
      const timer = setTimeout(() => {
        setDirection("forward");
        setStep("hotkey");
      }, 800);
      return () => clearTimeout(timer);
    }
  }, [step, mic, access, input]);

  const requestMic = () => {
    setMic("waiting");
    permission("microphone", "request").then(
      (v) => setMic(v === true ? "granted" : "needed"),
      () => setMic("needed"),
    );
  };
  const requestAccessibility = async () => {
    pressed.current.accessibility = true;
    setAccess("waiting");
    await permission("accessibility", "request").catch(() => {});
    openAccessibilitySettings().catch(() => {});
  };
  const requestInput = async () => {
    pressed.current.input = true;
    setInput("waiting");
    await permission("input_monitoring", "request").catch(() => {});
    openInputMonitoringSettings().catch(() => {});
  };

  // Completed downloads: speech models become active, the others go into the settings. What was
  // downloaded before the onboarding showed (a replay) is no completion and changes nothing.
  const previous = useRef(null);
  useEffect(() => {
    if (models.loading) return;
    const before = previous.current;
    previous.current = models.downloaded;
    if (before === null) return;
    for (const id of Object.keys(models.downloaded)) {
      if (before[id]) continue;
      const model = models.catalog.find((m) => m.id === id);
      if (!model) continue;
      if (isSpeechModel(model)) {
        activateSpeech(id);
        setSelected(id);
      } else if (model.family === "kokoro") save({ ttsModelId: id });
      else if (model.family === "llm") save({ llmModelId: id });
    }
  }, [models.downloaded, models.loading]);

  // The core writes the active model into its settings; the copy takes it too, or the next whole
  // record the onboarding saves (its step, a shortcut, a voice model) would put the earlier one back.
  const activateSpeech = async (id) => {
    const keep = settingsRef.current?.activeModelId;
    const setCopy = (activeModelId) => {
      if (!settingsRef.current) return;
      settingsRef.current = { ...settingsRef.current, activeModelId };
      setSettings(settingsRef.current);
    };
    setCopy(id);
    if (!(await models.activate(id)) && settingsRef.current?.activeModelId === id) setCopy(keep);
  };

  // "Start Dictating": the speech model the summary names is the one that is active afterwards, also
  // when it was on disk before the onboarding showed (a replay, a resumed onboarding) and so never
  // counted as a completion. Its activation is sent before the completion reads the settings.
  const finish = () => {
    const speech = firstDownloaded(models, isSpeechModel);
    if (speech && speech.id !== models.activeModelId) activateSpeech(speech.id);
    onComplete();
  };

  const anyDownloading = Object.keys(models.downloading).length > 0;
  useEffect(() => {
    if (!anyDownloading) return;
    const timer = setInterval(() => setTip((t) => (t + 1) % TIPS.length), 5000);
    return () => clearInterval(timer);
  }, [anyDownloading]);

  const hotkey = settings?.hotkey ?? "Alt+Space";
  const hotkeyMode = settings?.hotkeyMode ?? "hold";
  const statuses = { mic, access, input };
  const shared = { models, selected, setSelected, tip, anyDownloading, hotkey, hotkeyMode, save, statuses };
  const index = STEPS.indexOf(step);

  let content;
  let footer;
  if (step === "welcome") {
    content = <Welcome />;
    footer = <Primary onClick={next}>Get started</Primary>;
  } else if (step === "permissions") {
    content = <Permissions {...statuses} onMic={requestMic} onAccess={requestAccessibility} onInput={requestInput} />;
    const all = satisfied(mic) && satisfied(access) && satisfied(input);
    footer = (
      <>
        <Back onClick={back} />
        <Primary onClick={next}>{all ? "Continue" : "Skip for now"}</Primary>
      </>
    );
  } else if (step === "hotkey") {
    content = <Hotkey {...shared} />;
    footer = (
      <>
        <Back onClick={back} />
        <Primary onClick={next}>Continue</Primary>
      </>
    );
  } else if (step === "model") {
    content = <ModelStep {...shared} />;
    const chosen = models.catalog.find((m) => m.id === selected);
    footer = (
      <>
        <Back onClick={back} />
        {Object.keys(models.downloaded).length > 0 ? (
          <Primary onClick={next}>Continue</Primary>
        ) : anyDownloading ? (
          <Primary disabled>Downloading...</Primary>
        ) : (
          <Primary onClick={() => models.download(selected)}>{`Download ${chosen ? sizeText(chosen.sizeMb) : ""}`.trim()}</Primary>
        )}
      </>
    );
  } else if (step === "extras") {
    content = <Extras {...shared} />;
    footer = (
      <>
        <Back onClick={back} />
        <Primary onClick={next}>{anyDownloading ? "Downloading..." : "Continue"}</Primary>
      </>
    );
  } else {
    content = <Ready {...shared} />;
    footer = <Primary onClick={finish}>Start Dictating</Primary>;
  }

  return (
    <div class="onboarding" data-view="onboarding" data-step={step}>
      <div class="rail" aria-hidden="true">
        {STEPS.map((s, i) => (
          <span key={s} class={i === index ? "dot dotActive" : i < index ? "dot dotDone" : "dot"} />
        ))}
      </div>
      <div class="step-scroll">
        <div key={step} class={direction === "forward" ? "step stepForward" : "step stepBackward"}>
          {content}
        </div>
      </div>
      <div class="footer">{footer}</div>
    </div>
  );
}

function Primary({ children, onClick, disabled }) {
  return (
    <button type="button" class="primary" onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}
function Back({ onClick }) {
  return (
    <button type="button" class="back" onClick={onClick}>
      Back
    </button>
  );
}

// ---------------------------------------------------------------- welcome

const FEATURES = [
  ["mic", "Voice to Text", "Press a hotkey, speak, text appears"],
  ["layers", "On-device", "Nothing leaves your computer"],
  ["zap", "Real-time", "Streaming transcription as you speak"],
  ["globe", "25+ Languages", "Parakeet for speed, Whisper for coverage"],
  ["star", "AI Enhancement", "Punctuation, grammar, rewriting"],
  ["clock", "Text to Speech", "51 voices with word highlighting"],
];

function Welcome() {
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

function Permissions({ mic, access, input, onMic, onAccess, onInput }) {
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

function Hotkey({ hotkey, hotkeyMode, save }) {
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
        {[
          ["hold", "Hold to talk"],
          ["toggle", "Press to toggle"],
        ].map(([value, text]) => (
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

function ModelStep({ models, selected, setSelected, tip, anyDownloading }) {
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

function Extras({ models }) {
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

// The first downloaded model of a kind, in catalog order: what the summary names.
const firstDownloaded = (models, test) => models.catalog.find((m) => test(m) && models.downloaded[m.id]);

function Ready({ models, hotkey, statuses }) {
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

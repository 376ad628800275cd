// The onboarding: six steps from the welcome to the summary, shown by the frame instead of the
// tabs until it is complete. It remembers its step in web storage and in the settings. The steps'
// views are in OnboardingSteps.jsx.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { currentSystem, invoke } from "../bridge.js";
import { getSettings, openAccessibilitySettings, openInputMonitoringSettings, updateSettings } from "../commands.js";
import { useModelState } from "./modelState.js";
import { isSpeechModel, sizeText } from "./modelText.js";
import { Extras, firstDownloaded, Hotkey, ModelStep, Permissions, Ready, satisfied, TIPS, Welcome } from "./OnboardingSteps.jsx";
import { STEP_KEY, readStorage, writeStorage } from "./storage.js";
import "./Onboarding.css";

export const STEPS = ["welcome", "permissions", "hotkey", "model", "extras", "ready"];

const permission = (kind, action) => invoke(`plugin:macos-permissions|${action}_${kind}_permission`);

export function Onboarding({ onComplete }) {
  const models = useModelState();
  const steps = useSteps();
  const copy = useSettingsCopy(steps.resume);
  useRememberStep(steps.step, copy);
  const permissions = usePermissions(steps.step, () => steps.forwardTo("hotkey"));
  const [selected, setSelected] = useState("parakeet-tdt-0.6b-v3");
  useCompletedDownloads(models, copy, setSelected);
  const anyDownloading = Object.keys(models.downloading).length > 0;
  const tip = useTip(anyDownloading);

  // "Start Dictating": the speech model the summary names is the one that is active afterwards, also
  // when it was on disk before the onboarding showed (a replay, a resumed onboarding) and so never
  // counted as a completion. Its activation is sent before the completion reads the settings.
  const finish = () => {
    const speech = firstDownloaded(models, isSpeechModel);
    if (speech && speech.id !== models.activeModelId) activateSpeech(models, copy, speech.id);
    onComplete();
  };

  const { step } = steps;
  const index = STEPS.indexOf(step);
  const stepProps = {
    models,
    selected,
    setSelected,
    tip,
    anyDownloading,
    hotkey: copy.settings?.hotkey ?? "Ctrl+Alt+Space",
    hotkeyMode: copy.settings?.hotkeyMode ?? "hold",
    save: copy.save,
    statuses: permissions.statuses,
  };
  return (
    <div class="onboarding" data-view="onboarding" data-step={step}>
      <div class="rail" aria-hidden="true">
        {STEPS.map((s, i) => (
          <span key={s} class={i === index ? "dot dotActive" : i < index ? "dot dotDone" : "dot"} />
        ))}
      </div>
      <div class="step-scroll">
        <div key={step} class={steps.direction === "forward" ? "step stepForward" : "step stepBackward"}>
          <StepContent step={step} stepProps={stepProps} permissions={permissions} />
        </div>
      </div>
      <div class="footer">
        <StepFooter step={step} stepProps={stepProps} next={() => steps.go(1)} back={() => steps.go(-1)} finish={finish} />
      </div>
    </div>
  );
}

// The step shown and the side it slides in from. It starts at the step web storage holds, or at
// the welcome; without a stored step, the one the settings remember takes over once they are read
// (`resume`).
function useSteps() {
  const stored = useRef(readStorage(STEP_KEY));
  const [step, setStep] = useState(() => (STEPS.includes(stored.current) ? stored.current : "welcome"));
  const [direction, setDirection] = useState("forward");
  const go = (delta) => {
    const i = STEPS.indexOf(step) + delta;
    if (i < 0 || i >= STEPS.length) return;
    setDirection(delta > 0 ? "forward" : "backward");
    setStep(STEPS[i]);
  };
  const forwardTo = (id) => {
    setDirection("forward");
    setStep(id);
  };
  const resume = (settings) => {
    if (stored.current === null && STEPS.includes(settings?.onboardingStep)) setStep(settings.onboardingStep);
  };
  return { step, direction, go, forwardTo, resume };
}

// The onboarding's own copy of the settings, read once (null until then; `onRead` gets the record
// as read). `save` drops a change until the copy was read, otherwise merges it and sends the
// whole record; `keep` changes the copy without sending it.
function useSettingsCopy(onRead) {
  const [settings, setSettings] = useState(null);
  const ref = useRef(null);
  const keep = (partial) => {
    if (!ref.current) return;
    ref.current = { ...ref.current, ...partial };
    setSettings(ref.current);
  };
  const save = useCallback((partial) => {
    if (!ref.current) return;
    const merged = { ...ref.current, ...partial };
    ref.current = merged;
    setSettings(merged);
    updateSettings(merged).catch((e) => console.error("Failed to save settings:", e));
  }, []);

  useEffect(() => {
    getSettings().then(
      (s) => {
        ref.current = s;
        setSettings(s);
        onRead(s);
      },
      (e) => console.error("Failed to load settings:", e),
    );
  }, []);
  return { settings, ref, save, keep };
}

// Each step shown goes into web storage, and into the settings once they are read.
function useRememberStep(step, copy) {
  useEffect(() => {
    writeStorage(STEP_KEY, step);
    if (copy.ref.current && copy.ref.current.onboardingStep !== step) copy.save({ onboardingStep: step });
  }, [step, copy.settings === null]);
}

// The three permissions' statuses, polled every second while the permissions step shows, the
// requests of the rows' buttons, and the automatic advance once all three are granted.
function usePermissions(step, advance) {
  const [mic, setMic] = useState("checking");
  const [access, setAccess] = useState("checking");
  const [input, setInput] = useState("checking");
  const pressed = useRef({ accessibility: false, input: false });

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
      const timer = setTimeout(advance, 800);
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

  return { statuses: { mic, access, input }, requestMic, requestAccessibility, requestInput };
}

// The core writes the active model into its settings; the copy takes it too, or the next whole
// record the onboarding saves (its step, a shortcut, a voice model) would put the earlier one back.
async function activateSpeech(models, copy, id) {
  const before = copy.ref.current?.activeModelId;
  copy.keep({ activeModelId: id });
  if (!(await models.activate(id)) && copy.ref.current?.activeModelId === id) copy.keep({ activeModelId: before });
}

// Completed downloads: speech models become active, the others go into the settings. What was
// downloaded before the onboarding showed (a replay) is no completion and changes nothing.
function useCompletedDownloads(models, copy, setSelected) {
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
        activateSpeech(models, copy, id);
        setSelected(id);
      } else if (model.family === "kokoro") copy.save({ ttsModelId: id });
      else if (model.family === "llm") copy.save({ llmModelId: id });
    }
  }, [models.downloaded, models.loading]);
}

// The download tip shown: the next one every five seconds while anything downloads.
function useTip(anyDownloading) {
  const [tip, setTip] = useState(0);
  useEffect(() => {
    if (!anyDownloading) return;
    const timer = setInterval(() => setTip((t) => (t + 1) % TIPS.length), 5000);
    return () => clearInterval(timer);
  }, [anyDownloading]);
  return tip;
}

function StepContent({ step, stepProps, permissions }) {
  switch (step) {
    case "welcome":
      return <Welcome />;
    case "permissions":
      return (
        <Permissions
          {...permissions.statuses}
          onMic={permissions.requestMic}
          onAccess={permissions.requestAccessibility}
          onInput={permissions.requestInput}
        />
      );
    case "hotkey":
      return <Hotkey {...stepProps} />;
    case "model":
      return <ModelStep {...stepProps} />;
    case "extras":
      return <Extras {...stepProps} />;
    default:
      return <Ready {...stepProps} />;
  }
}

function StepFooter({ step, stepProps, next, back, finish }) {
  const { models, selected, anyDownloading, statuses } = stepProps;
  switch (step) {
    case "welcome":
      return <Primary onClick={next}>Get started</Primary>;
    case "permissions": {
      const all = satisfied(statuses.mic) && satisfied(statuses.access) && satisfied(statuses.input);
      return (
        <>
          <Back onClick={back} />
          <Primary onClick={next}>{all ? "Continue" : "Skip for now"}</Primary>
        </>
      );
    }
    case "hotkey":
      return (
        <>
          <Back onClick={back} />
          <Primary onClick={next}>Continue</Primary>
        </>
      );
    case "model": {
      const chosen = models.catalog.find((m) => m.id === selected);
      return (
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
    }
    case "extras":
      return (
        <>
          <Back onClick={back} />
          <Primary onClick={next}>{anyDownloading ? "Downloading..." : "Continue"}</Primary>
        </>
      );
    default:
      return <Primary onClick={finish}>Start Dictating</Primary>;
  }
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

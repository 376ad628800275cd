// The settings window: a loading view, then the onboarding or the tab view. The frame owns what
// the tabs share: the page's copy of the settings with its one update function, the theme, the
// onboarding's done flag, and the update check with its banner.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, getSettings, showOverlay, updateHotkey, updateSettings } from "../commands.js";
import { useModelState } from "./modelState.js";
import { PLACEHOLDER_SETTINGS } from "./placeholder.js";
import { DONE_KEY, STEP_KEY, readStorage, removeStorage, writeStorage } from "./storage.js";
import { TabBar } from "./TabBar.jsx";
import { useTheme } from "./theme.js";
import { UpdateBanner } from "./UpdateBanner.jsx";
import { useUpdater } from "./updater.js";

// The onboarding and the tabs come in a module of their own, fetched as soon as this one runs: the
// window paints its loading view without waiting for their code, and the settings and models are
// read meanwhile.
const viewsModule = import("./views.jsx");
function useViews() {
  const [views, setViews] = useState(null);
  useEffect(() => {
    let alive = true;
    viewsModule.then(
      (m) => alive && setViews(m),
      (e) => console.error("Failed to load the settings views:", e),
    );
    return () => {
      alive = false;
    };
  }, []);
  return views;
}

// The settings copy, its refresh and its update. A record is saved only once it was read from the
// core: the placeholder values are never written over the user's settings. Changes made before the
// first read wait for a read; when the read fails they are not saved and `error` says why.
function useSettingsCopy() {
  const [settings, setSettingsState] = useState(PLACEHOLDER_SETTINGS);
  const [error, setError] = useState(null);
  const copy = useRef(PLACEHOLDER_SETTINGS);
  const read = useRef(false);
  const unsaved = useRef({}); // changes made before the first read
  const set = (s) => {
    copy.current = s;
    setSettingsState(s);
  };

  const refresh = useCallback(async () => {
    try {
      const s = await getSettings();
      set(read.current ? s : { ...s, ...unsaved.current });
      read.current = true;
      unsaved.current = {};
      setError(null);
      return true;
    } catch (e) {
      if (!read.current) setError(`Your settings could not be read, so changes are not saved: ${errorText(e)}`);
      return false;
    }
  }, []);

  const update = useCallback(
    async (partial) => {
      set({ ...copy.current, ...partial });
      if (!read.current) {
        unsaved.current = { ...unsaved.current, ...partial };
        if (!(await refresh())) return;
      }
      const merged = copy.current;
      try {
        await updateSettings(merged);
        if ("hotkey" in partial || "hotkeyMode" in partial) await updateHotkey(merged.hotkey, merged.hotkeyMode);
      } catch (e) {
        console.error("Failed to save settings:", e);
      }
    },
    [refresh],
  );

  return { settings, copy, error, refresh, update };
}

export function Frame() {
  const views = useViews();
  const models = useModelState();
  const updater = useUpdater();
  const { settings, copy, error, refresh, update } = useSettingsCopy();
  const [done, setDone] = useState(() => readStorage(DONE_KEY) === "true");
  const [tab, setTab] = useState("general");
  const [decided, setDecided] = useState(false);
  const replayed = useRef(false);

  useTheme(settings.theme);
  useEffect(() => {
    refresh();
  }, [refresh]);

  // Completed in the core's settings: the record read now, with only the two flags changed.
  const persistFlags = async (complete) => {
    const s = await getSettings();
    await updateSettings({ ...s, onboardingComplete: complete, onboardingStep: "" });
  };

  // Once the models are known, before the onboarding shows its first step: a user who has a
  // model but lost the page's storage skips the onboarding.
  useEffect(() => {
    if (models.loading || decided) return;
    const auto =
      Object.keys(models.downloaded).length > 0 &&
      !done &&
      !replayed.current &&
      readStorage(STEP_KEY) === null &&
      !copy.current.onboardingStep;
    if (auto) {
      writeStorage(DONE_KEY, "true");
      setDone(true);
      persistFlags(true)
        .catch(() => {})
        .finally(() => showOverlay().catch((e) => console.error("show_overlay failed:", e)));
    }
    setDecided(true);
  }, [models.loading]);

  const complete = useCallback(() => {
    writeStorage(DONE_KEY, "true");
    removeStorage(STEP_KEY);
    setDone(true);
    persistFlags(true)
      .catch((e) => console.error("Failed to persist onboarding flag:", e))
      .finally(() => refresh());
    showOverlay().catch((e) => console.error("show_overlay failed:", e));
  }, [refresh]);

  const replay = useCallback(() => {
    removeStorage(DONE_KEY);
    removeStorage(STEP_KEY);
    replayed.current = true;
    setDone(false);
    persistFlags(false).catch(() => {});
  }, []);

  if (!decided || !views) {
    return (
      <div class="loading-view" data-view="loading">
        <div class="spinner" />
      </div>
    );
  }
  const { Onboarding, TABS } = views;
  if (!done) return <Onboarding onComplete={complete} />;

  const current = TABS.find((t) => t.id === tab) ?? TABS[0];
  const Tab = current.component;
  return (
    <div class="frame" data-view="tabs" data-update-checking={String(updater.checking)}>
      <TabBar tabs={TABS} activeTab={current.id} onTabChange={setTab} />
      {updater.update && <UpdateBanner {...updater} />}
      {error && (
        <div class="frame-error" role="alert">
          {error}
        </div>
      )}
      <main class="tab-host" key={current.id}>
        <Tab settings={settings} onUpdate={update} onResetOnboarding={replay} />
      </main>
    </div>
  );
}

/*
 * Converts the settings record to and from JSON and keeps it in settings.json. load() starts from
 * the defaults and lets the file fill them in through settings_from_json; save() passes the record
 * through storable() and settings_to_json() and writes it whole. The two share one mutex, which
 * covers a single read or write, not the time between them. The key names and enum strings of the
 * reading and the writing side must stay in step.
 */
#include "src/store/settings.h"

#include <cmath>
#include <mutex>

#include "src/store/store_io.h"

namespace wendro {
namespace {

constexpr const char* kSettingsLog = "wendro_lib::settings";

// Not recursive, unlike the lock for modes: load() and save() each take it once and do not call
// each other. Calling either with it held would deadlock.
std::mutex& file_mutex() {
  // guards settings.json: two saves from different threads must not interleave their temporary
  // files
  static std::mutex m;
  return m;
}

}  // namespace

// Anything other than Hold comes out as "toggle".
std::string_view name_of(HotkeyMode v) { return v == HotkeyMode::Hold ? "hold" : "toggle"; }

std::string_view name_of(EnhancementMode v) {
  switch (v) {
    case EnhancementMode::Off:
      return "off";
    case EnhancementMode::Punctuation:
      return "punctuation";
    case EnhancementMode::Full:
      return "full";
  }
  // Reached only by a value outside the enumerators; the result is then still a string that
  // enhancement_mode_from_json lists.
  return "off";
}

std::string_view name_of(ThemeMode v) {
  switch (v) {
    case ThemeMode::System:
      return "system";
    case ThemeMode::Dark:
      return "dark";
    case ThemeMode::Light:
      return "light";
  }
  return "system";
}

// The strings in these three readers repeat those of the name_of() functions and stand in
// enumerator order. A new enumerator needs an entry in both places.
Result<HotkeyMode> hotkey_mode_from_json(const json::Value& v) {
  return json::read_enum<HotkeyMode>(v, {"hold", "toggle"});
}
Result<EnhancementMode> enhancement_mode_from_json(const json::Value& v) {
  return json::read_enum<EnhancementMode>(v, {"off", "punctuation", "full"});
}
Result<ThemeMode> theme_mode_from_json(const json::Value& v) {
  return json::read_enum<ThemeMode>(v, {"system", "dark", "light"});
}

// These six repeat literals from the member initialisers of Settings, so a default has to be
// changed in both places. This one is also the id of the first mode in modes::builtin_defaults().
std::string default_active_mode_id() { return "builtin-default"; }
std::string default_command_hotkey() { return "Ctrl+Alt+Shift+Space"; }
std::string default_llm_model_id() { return "llm-qwen3-4b"; }
std::string default_tts_hotkey() { return "Alt+T"; }
std::string default_tts_model_id() { return "kokoro-v1-0-q8f16"; }
std::string default_tts_voice() { return "af_heart"; }

Result<Settings> settings_from_json(const json::Value& v) {
  using json::Optional, json::Required;
  // The first eight keys must be present; the other fourteen may be absent, so a file without them
  // still reads. Entry order matters as well, because an array is read by position: a new field
  // goes where Settings declares it.
  static const json::Record<Settings> record{
      "Settings",
      {
          {"activeModelId", Required, &Settings::active_model_id, json::read_string},
          {"language", Required, &Settings::language, json::read_string},
          {"hotkeyMode", Required, &Settings::hotkey_mode, hotkey_mode_from_json},
          {"hotkey", Required, &Settings::hotkey, json::read_string},
          {"enhancementMode", Required, &Settings::enhancement_mode, enhancement_mode_from_json},
          {"enhancementPrompt", Required, &Settings::enhancement_prompt, json::read_string},
          {"autoStart", Required, &Settings::auto_start, json::read_bool},
          {"theme", Required, &Settings::theme, theme_mode_from_json},
          {"idleUnloadSecs", Optional, &Settings::idle_unload_secs, json::read_u64},
          {"ttsModelId", Optional, &Settings::tts_model_id, json::read_string},
          {"ttsVoice", Optional, &Settings::tts_voice, json::read_string},
          {"ttsSpeed", Optional, &Settings::tts_speed, json::read_f32},
          {"ttsHotkey", Optional, &Settings::tts_hotkey, json::read_string},
          {"ttsEnabled", Optional, &Settings::tts_enabled, json::read_bool},
          {"llmModelId", Optional, &Settings::llm_model_id, json::read_string},
          {"commandHotkey", Optional, &Settings::command_hotkey, json::read_string},
          {"commandEnabled", Optional, &Settings::command_enabled, json::read_bool},
          {"activeModeId", Optional, &Settings::active_mode_id, json::read_string},
          {"modeSwitcherHotkey", Optional, &Settings::mode_switcher_hotkey, json::read_string},
          {"inputDevice", Optional, &Settings::input_device, json::read_string},
          {"onboardingComplete", Optional, &Settings::onboarding_complete, json::read_bool},
          {"onboardingStep", Optional, &Settings::onboarding_step, json::read_string},
      }};
  return record.read(v);
}

// Works on its own copy, so the caller's record keeps its value. NaN and both infinities become
// 1.0, while finite speeds such as 0 or -2 pass unchanged.
Settings storable(Settings s) {
  // 1e39 reads as an infinite float, which no JSON text can carry back.
  if (!std::isfinite(s.tts_speed)) s.tts_speed = Settings{}.tts_speed;
  return s;
}

// Expects a finite tts_speed, which save() ensures by calling storable() first. Keys are set in
// the field order of Settings.
json::Json settings_to_json(const Settings& s) {
  json::Json j = json::Json::object();
  j["activeModelId"] = s.active_model_id;
  j["language"] = s.language;
  j["hotkeyMode"] = name_of(s.hotkey_mode);
  j["hotkey"] = s.hotkey;
  j["enhancementMode"] = name_of(s.enhancement_mode);
  j["enhancementPrompt"] = s.enhancement_prompt;
  j["autoStart"] = s.auto_start;
  j["theme"] = name_of(s.theme);
  j["idleUnloadSecs"] = s.idle_unload_secs;
  j["ttsModelId"] = s.tts_model_id;
  j["ttsVoice"] = s.tts_voice;
  // Widened to a double, 1.1f is about 1.1000000238; json::f32 keeps the number as a 32-bit float
  // instead.
  j["ttsSpeed"] = json::f32(s.tts_speed);
  j["ttsHotkey"] = s.tts_hotkey;
  j["ttsEnabled"] = s.tts_enabled;
  j["llmModelId"] = s.llm_model_id;
  j["commandHotkey"] = s.command_hotkey;
  j["commandEnabled"] = s.command_enabled;
  j["activeModeId"] = s.active_mode_id;
  j["modeSwitcherHotkey"] = s.mode_switcher_hotkey;
  j["inputDevice"] = s.input_device;
  j["onboardingComplete"] = s.onboarding_complete;
  j["onboardingStep"] = s.onboarding_step;
  return j;
}

namespace settings {

std::filesystem::path settings_path() { return store::store_path("settings.json"); }

Settings load() {
  std::lock_guard lock(file_mutex());
  // Holds the defaults before the read. The outcome is not looked at, so a missing file gives no
  // error, and unlike modes::load() nothing is written in that case.
  Settings out;
  store::read_file_into(settings_path(), kSettingsLog, out, settings_from_json);
  return out;
}

// Replaces the stored record as a whole, so s must be complete: a field left at its default is
// saved as that default. A failed write is returned to the caller, not logged here.
Status save(const Settings& s) {
  auto path = settings_path();
  std::lock_guard lock(file_mutex());
  return store::write_json(path, settings_to_json(storable(s)));
}

}  // namespace settings
}  // namespace wendro

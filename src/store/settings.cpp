#include "src/store/settings.h"

#include <cmath>
#include <mutex>

#include "src/store/store_io.h"

namespace wendro {
namespace {

constexpr const char* kLogTarget = "wendro_lib::settings";

// Serialises writes of settings.json (two saves from different threads must not interleave their
// temporary files).
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

bool writable_speed(float speed) { return std::isfinite(speed) && speed > 0; }

using json::assign;

}  // namespace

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

Result<HotkeyMode> hotkey_mode_from_json(const json::Value& v) {
  return json::read_enum<HotkeyMode>(v, {"hold", "toggle"});
}
Result<EnhancementMode> enhancement_mode_from_json(const json::Value& v) {
  return json::read_enum<EnhancementMode>(v, {"off", "punctuation", "full"});
}
Result<ThemeMode> theme_mode_from_json(const json::Value& v) {
  return json::read_enum<ThemeMode>(v, {"system", "dark", "light"});
}

std::string default_active_mode_id() { return "builtin-default"; }
std::string default_command_hotkey() { return "Alt+Shift+Space"; }
std::string default_llm_model_id() { return "llm-qwen3-4b"; }
std::string default_tts_hotkey() { return "Alt+T"; }
std::string default_tts_model_id() { return "kokoro-v1-0-q8f16"; }
std::string default_tts_voice() { return "af_heart"; }

Result<Settings> settings_from_json(const json::Value& v) {
  Settings s;
  auto st =
      json::read_record(v, "Settings", {{"activeModelId", true},       {"language", true},
                                        {"hotkeyMode", true},          {"hotkey", true},
                                        {"enhancementMode", true},     {"enhancementPrompt", true},
                                        {"autoStart", true},           {"theme", true},
                                        {"idleUnloadSecs", false},     {"ttsModelId", false},
                                        {"ttsVoice", false},           {"ttsSpeed", false},
                                        {"ttsHotkey", false},          {"ttsEnabled", false},
                                        {"llmModelId", false},         {"commandHotkey", false},
                                        {"commandEnabled", false},     {"activeModeId", false},
                                        {"modeSwitcherHotkey", false}, {"inputDevice", false},
                                        {"onboardingComplete", false}, {"onboardingStep", false}},
                        [&](std::size_t i, const json::Value& f) -> Status {
                          switch (i) {
                            case 0:
                              return assign(s.active_model_id, json::read_string(f));
                            case 1:
                              return assign(s.language, json::read_string(f));
                            case 2:
                              return assign(s.hotkey_mode, hotkey_mode_from_json(f));
                            case 3:
                              return assign(s.hotkey, json::read_string(f));
                            case 4:
                              return assign(s.enhancement_mode, enhancement_mode_from_json(f));
                            case 5:
                              return assign(s.enhancement_prompt, json::read_string(f));
                            case 6:
                              return assign(s.auto_start, json::read_bool(f));
                            case 7:
                              return assign(s.theme, theme_mode_from_json(f));
                            case 8:
                              return assign(s.idle_unload_secs, json::read_u64(f));
                            case 9:
                              return assign(s.tts_model_id, json::read_string(f));
                            case 10:
                              return assign(s.tts_voice, json::read_string(f));
                            case 11: {
                              auto speed = json::read_f32(f);
                              if (!speed) return err(speed.error());
                              // Infinite, zero or negative speeds cannot be played and an infinite
                              // one cannot be written back, so they are refused here rather than
                              // stored.
                              if (!writable_speed(*speed))
                                return json::invalid_value(f, "a positive finite f32");
                              s.tts_speed = *speed;
                              return {};
                            }
                            case 12:
                              return assign(s.tts_hotkey, json::read_string(f));
                            case 13:
                              return assign(s.tts_enabled, json::read_bool(f));
                            case 14:
                              return assign(s.llm_model_id, json::read_string(f));
                            case 15:
                              return assign(s.command_hotkey, json::read_string(f));
                            case 16:
                              return assign(s.command_enabled, json::read_bool(f));
                            case 17:
                              return assign(s.active_mode_id, json::read_string(f));
                            case 18:
                              return assign(s.mode_switcher_hotkey, json::read_string(f));
                            case 19:
                              return assign(s.input_device, json::read_string(f));
                            case 20:
                              return assign(s.onboarding_complete, json::read_bool(f));
                            case 21:
                              return assign(s.onboarding_step, json::read_string(f));
                          }
                          return {};
                        });
  if (!st) return err(st.error());
  return s;
}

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
  Settings out;
  store::read_file_into(settings_path(), kLogTarget, out, settings_from_json);
  return out;
}

Status save(const Settings& s) {
  if (!writable_speed(s.tts_speed)) return err("ttsSpeed must be a positive finite number");
  auto path = settings_path();
  std::lock_guard lock(file_mutex());
  return store::write_json(path, settings_to_json(s));
}

}  // namespace settings
}  // namespace wendro

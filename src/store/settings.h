// The user's settings: one record, read once at start-up from settings.json and written back whole
// after every change that is to last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro {

enum class HotkeyMode { Hold, Toggle };
enum class EnhancementMode { Off, Punctuation, Full };
enum class ThemeMode { System, Dark, Light };

// The value names as written in JSON ("hold", "punctuation", "dark").
std::string_view name_of(HotkeyMode v);
std::string_view name_of(EnhancementMode v);
std::string_view name_of(ThemeMode v);

Result<HotkeyMode> hotkey_mode_from_json(const json::Value& v);
Result<EnhancementMode> enhancement_mode_from_json(const json::Value& v);
Result<ThemeMode> theme_mode_from_json(const json::Value& v);

std::string default_active_mode_id();
std::string default_command_hotkey();
std::string default_llm_model_id();
std::string default_tts_hotkey();
std::string default_tts_model_id();
std::string default_tts_voice();

// Fields in declaration order, which is the key order of settings.json and of get_settings.
struct Settings {
  std::string active_model_id = "parakeet-tdt-0.6b-v3";
  std::string language = "auto";
  HotkeyMode hotkey_mode = HotkeyMode::Hold;
  // Linux defaults: Alt+Space and Alt+Shift+Space belong to the window managers and desktops
  // (window menus, launchers, floating toggles); Ctrl+Alt+Space and Ctrl+Alt+Shift+Space are free
  // in the stock configurations of openbox, i3, xfwm4, GNOME and KDE Plasma, and so is Alt+T.
  std::string hotkey = "Ctrl+Alt+Space";
  EnhancementMode enhancement_mode = EnhancementMode::Off;
  std::string enhancement_prompt =
      "Fix punctuation, capitalization, and formatting. Do not change the meaning or words.";
  bool auto_start = false;
  ThemeMode theme = ThemeMode::System;
  std::uint64_t idle_unload_secs = 60;  // 0 = never unload
  std::string tts_model_id = "kokoro-v1-0-q8f16";
  std::string tts_voice = "af_heart";
  float tts_speed = 1.0f;  // any number a file holds; speech output reads an unusable one at 1.0
  std::string tts_hotkey = "Alt+T";
  bool tts_enabled = true;
  std::string llm_model_id = "llm-qwen3-4b";
  std::string command_hotkey = "Ctrl+Alt+Shift+Space";
  bool command_enabled = true;
  std::string active_mode_id = "builtin-default";
  std::string mode_switcher_hotkey;  // "" = none
  std::string input_device;          // "" = the system default input
  bool onboarding_complete = false;
  std::string onboarding_step;

  static Settings defaults() { return Settings{}; }
  bool operator==(const Settings&) const = default;
};

// Strict reading, from an object or an array of the values in field order. Errors are the messages
// of json.h ("missing field `language`", "unknown variant `Hold`, expected `hold` or `toggle`").
Result<Settings> settings_from_json(const json::Value& v);

// `s` as settings.json can hold it: a ttsSpeed that is not finite becomes the default, so the file
// always reads again. Every other value is kept as it is.
Settings storable(Settings s);

// The 22 keys in field order (ttsSpeed carried as a 32-bit float).
json::Json settings_to_json(const Settings& s);

// Idle-unload arithmetic on UNIX seconds that cannot wrap, whatever idleUnloadSecs holds.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint64_t elapsed_secs(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

namespace settings {

std::filesystem::path settings_path();

// The stored settings, or the defaults. Writes nothing.
Settings load();

// Writes all 22 keys of storable(s).
Status save(const Settings& s);

}  // namespace settings
}  // namespace wendro

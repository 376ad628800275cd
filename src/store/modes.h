// Dictation modes: named presets for the clean-up of a dictation and the applications that select
// them. Never cached: every operation reads modes.json, changes the list and writes it back whole.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro {

enum class ModeEnhancement { Off, Punctuation, Full, Custom };

std::string_view name_of(ModeEnhancement v);  // "off", "punctuation", "full", "custom"
Result<ModeEnhancement> mode_enhancement_from_json(const json::Value& v);

struct Mode {
  std::string id;
  std::string name;
  std::string icon;
  ModeEnhancement enhancement = ModeEnhancement::Off;
  std::string prompt;
  std::string hotkey;                  // "" = none
  std::vector<std::string> app_rules;  // bundle identifiers, compared exactly
  bool is_builtin = false;

  bool operator==(const Mode&) const = default;
};

Result<Mode> mode_from_json(const json::Value& v);
json::Json mode_to_json(const Mode& m);
json::Json modes_to_json(const std::vector<Mode>& modes);

namespace modes {

std::filesystem::path modes_path();

// The five built-in modes, made afresh on every call.
std::vector<Mode> builtin_defaults();

// The stored list with its repairs (legacy emoji icons, built-in bundle identifiers and icons);
// writes the built-ins when the file is missing and the repaired list when a repair changed it.
std::vector<Mode> load();
Status save_all(const std::vector<Mode>& modes);

std::optional<Mode> get_by_id(std::string_view id);
std::optional<Mode> find_mode_for_bundle_id(std::string_view bundle_id);

Result<Mode> add(std::string name, std::string icon, ModeEnhancement enhancement,
                 std::string prompt, std::string hotkey, std::vector<std::string> app_rules);
Result<Mode> update(std::string_view id, std::string name, std::string icon,
                    ModeEnhancement enhancement, std::string prompt, std::string hotkey,
                    std::vector<std::string> app_rules);
Status remove(std::string_view id);

// The store's lock. Every operation above takes it; a caller that does its own load() ...
// save_all() holds it across both so no other change slips in between.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock();

}  // namespace modes
}  // namespace wendro

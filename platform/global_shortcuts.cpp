#include "platform/global_shortcuts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace wendro::platform {

Result<std::string> normalize_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return err(fmt::format("Couldn't parse shortcut \"{}\": {}", text, why));
  };
  std::vector<std::string> parts;
  std::string_view rest = text;
  // A trailing "++" names the plus key itself.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  if (plus_key) rest.remove_suffix(2);
  while (!rest.empty() || parts.empty()) {
    auto plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
      part.remove_suffix(1);
    if (part.empty()) {
      if (plus_key && rest.empty()) break;
      return fail("empty key name");
    }
    parts.emplace_back(part);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (plus_key) parts.emplace_back("+");

  bool ctrl = false, alt = false, shift = false, super = false;
  std::optional<std::string> key;
  for (auto& p : parts) {
    std::string lower = p;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "ctrl" || lower == "control") {
      ctrl = true;
    } else if (lower == "alt" || lower == "option") {
      alt = true;
    } else if (lower == "shift") {
      shift = true;
    } else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta" ||
               lower == "cmdorctrl" || lower == "commandorcontrol") {
      super = true;
    } else {
      if (key) return fail("more than one key");
      std::string k = lower;
      if (!k.empty()) k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
      key = k;
    }
  }
  if (!key) return fail("no key");
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + *key;
}

}  // namespace wendro::platform

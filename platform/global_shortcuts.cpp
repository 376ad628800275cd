/*
 * Turns accelerator text into modifier flags plus one key, and from those builds a single
 * canonical spelling. parse_accelerator() first splits the text into trimmed parts, then sorts the
 * parts into flags and key, so their order in the text is free. normalize_accelerator() works from
 * that result and passes a parse error through unchanged.
 */
#include "platform/global_shortcuts.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

namespace wendro::platform {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<AcceleratorParts> parse_accelerator(std::string_view text, const KeyVetter& vet_key) {
  auto fail = [&](std::string_view why) {
    return err(fmt::format("Couldn't parse shortcut \"{}\": {}", text, why));
  };
  std::vector<std::string> parts;
  std::string_view rest = text;
  // "Ctrl++" is cut to "Ctrl" here and the key "+" is appended after the loop; the split alone
  // would find only empty parts where the key stands.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  if (plus_key) rest.remove_suffix(2);
  for (;;) {
    auto plus = rest.find('+');
    std::string part = utf8::trim(rest.substr(0, plus));
    if (part.empty()) {
      // Only the text before a trailing "++" may end empty, and only after a modifier.
      if (!(plus_key && plus == std::string_view::npos && rest.empty() && !parts.empty()))
        return fail("empty key name");
    } else {
      parts.push_back(std::move(part));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (plus_key) parts.emplace_back("+");

  AcceleratorParts out;
  bool has_key = false;
  // A repeated modifier just sets its flag again, so "Ctrl+Ctrl+K" passes, while a second key
  // fails.
  for (auto& p : parts) {
    const std::string name = ascii_lower(p);
    if (name == "ctrl" || name == "control") {
      out.ctrl = true;
    } else if (name == "alt" || name == "option") {
      out.alt = true;
    } else if (name == "shift") {
      out.shift = true;
    } else if (name == "cmd" || name == "command" || name == "cmdorctrl" ||
               name == "commandorcontrol") {
      out.command = true;
    } else if (name == "super" || name == "meta") {
      out.super = true;
    } else {
      if (has_key) return fail("more than one key");
      if (vet_key)
        if (auto why = vet_key(p)) return fail(*why);
      has_key = true;
      out.key = std::move(p);
    }
  }
  if (!has_key) return fail("no key");
  return out;
}

Result<std::string> normalize_accelerator(std::string_view text) {
  auto parts = parse_accelerator(text);
  if (!parts) return Error{parts.error()};
  // A successful parse guarantees a non-empty key, so key[0] below exists; "SPACE" becomes "Space"
  // and "f5" becomes "F5".
  std::string key = ascii_lower(parts->key);
  key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  std::string out;
  if (parts->ctrl) out += "Ctrl+";
  if (parts->alt) out += "Alt+";
  if (parts->shift) out += "Shift+";
  // Both flags share one word, so "Cmd+Super+K" gives "Super+K".
  if (parts->command || parts->super) out += "Super+";
  return out + key;
}

}  // namespace wendro::platform

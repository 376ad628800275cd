/*
 * Decides whether a window may run a service command. A command name is first split at its first
 * bar into service and command, whose joined key selects the list of window patterns in the
 * grants. One pattern matching the window's label is enough, and a key without an entry is
 * refused.
 */
#include "platform/access_control.h"

#include <fmt/format.h>

namespace wendro::platform {

std::optional<ServiceCommand> parse_service_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto bar = name.find('|');
  // A missing bar or an empty half gives none: "plugin:event|" fails because bar + 1 equals the
  // remaining length.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return ServiceCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

bool window_pattern_matches(std::string_view p, std::string_view s) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "a*c" against "abcc", mark goes from 1 to 2 to 3 before the final "c" fits.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool service_command_allowed(const std::map<std::string, std::vector<std::string>>& grants,
                             std::string_view key, std::string_view label) {
  auto it = grants.find(std::string(key));
  if (it == grants.end()) return false;
  for (const auto& pattern : it->second)
    if (window_pattern_matches(pattern, label)) return true;
  return false;
}

std::string refusal_text(std::string_view command, std::string_view label) {
  return fmt::format("{} not allowed on window \"{}\": it is not granted to that window", command,
                     label);
}

}  // namespace wendro::platform

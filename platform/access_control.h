// Which window may call which of the shell's service commands ("plugin:<service>|<command>").
// Application commands are open to every window and never reach this check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::platform {

struct ServiceCommand {
  std::string service;  // "event", "window", "macos-permissions", ...
  std::string command;  // "listen", "set_focus", ...
  std::string key() const { return service + "|" + command; }
};

// "plugin:event|listen" -> {event, listen}; none for a name without that form.
std::optional<ServiceCommand> parse_service_command(std::string_view name);

// A window pattern is an exact label, or a glob where '*' stands for any run of characters.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// True when the grant lists `key` with a pattern that matches `label`.
bool service_command_allowed(const std::map<std::string, std::vector<std::string>>& grants,
                             std::string_view key, std::string_view label);

// The text a refused call is rejected with: it names the command and the window.
std::string refusal_text(std::string_view command, std::string_view label);

}  // namespace wendro::platform

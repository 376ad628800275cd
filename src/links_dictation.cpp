// Dictation control, as the commands and the start-up reach it: shortcut registration, the paste
// and the frontmost application.
#include "src/command_links.h"

#include "src/hotkey.h"

namespace wendro::links {

Status register_hotkeys(const AppHandle& app) { return hotkey::register_all(app); }

Status paste_text(const AppHandle&, const std::string&) { return err(not_connected("Pasting")); }

std::optional<json::Json> frontmost_app(const AppHandle& app) {
  auto front = app.platform().workspace().frontmost();
  if (!front || (front->bundle_id.empty() && front->name.empty())) return std::nullopt;
  json::Json info = json::Json::object();
  info["bundleId"] = front->bundle_id;
  info["name"] = front->name;
  return info;
}

}  // namespace wendro::links

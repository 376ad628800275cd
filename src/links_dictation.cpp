// Dictation control, as the commands and the start-up reach it: shortcut registration, the paste
// and the frontmost application.
#include "src/command_links.h"

#include "src/app_context.h"
#include "src/hotkey.h"
#include "src/paste.h"

namespace wendro::links {

Status register_hotkeys(const AppHandle& app) { return hotkey::register_all(app); }

Status paste_text(const AppHandle& app, const std::string& text) {
  return paste::paste_text(app, text);
}

std::optional<json::Json> frontmost_app(const AppHandle& app) {
  auto front = app_context::get_frontmost_app(app);
  if (!front) return std::nullopt;
  return to_json(*front);
}

}  // namespace wendro::links

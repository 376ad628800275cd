// Global shortcut registration: the main dictation shortcut, the read-aloud, command and
// mode-switcher shortcuts, and one shortcut per mode, rebuilt from the current settings and
// modes.json on every call. What a shortcut does is given by the handlers dictation control sets.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "src/app_state.h"
#include "src/result.h"
#include "src/settings.h"

namespace wendro::hotkey {

// Every "Cmd", then every "Ctrl", becomes "CommandOrControl" (plain, case-sensitive replacement), so
// the two spellings name one shortcut.
std::string normalize_shortcut(std::string_view text);

// "fn" or "globe" in any letter case, surrounding white space ignored: the Fn/Globe key, served by
// its own listener rather than by the shortcut service.
bool is_fn_shortcut(std::string_view text);

// What each kind of shortcut does on its edges. An unset handler logs that it is not connected.
struct Handlers {
  std::function<void(const AppHandle&, HotkeyMode)> main_pressed;
  std::function<void(const AppHandle&, HotkeyMode)> main_released;
  std::function<void(const AppHandle&)> tts_pressed;
  std::function<void(const AppHandle&)> command_pressed;
  std::function<void(const AppHandle&)> command_released;
  std::function<void(const AppHandle&, const std::string& mode_id, HotkeyMode)> mode_pressed;
  std::function<void(const AppHandle&, const std::string& mode_id, HotkeyMode)> mode_released;
  // Starts the Fn/Globe listener for a role ("main", "tts", "command").
  std::function<void(const AppHandle&, std::string_view role)> use_fn_key;
};

// Replaces the handlers used by later registrations.
void set_handlers(Handlers handlers);

// Unregisters every shortcut, then registers the whole set. A refused shortcut is logged and the
// others are still registered; the result is "Failed to register shortcut: {}" when the main
// shortcut was refused, success otherwise. Takes the settings lock itself: callers must not hold it.
Status register_all(const AppHandle& app);

// The mode-switcher shortcut's press: shows the overlay, lets it take the mouse, focuses it and
// emits "show-mode-picker".
void show_mode_picker(const AppHandle& app);

}  // namespace wendro::hotkey

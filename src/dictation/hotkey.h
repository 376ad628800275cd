// Global shortcut registration and the handlers of their edges: the main dictation shortcut, the
// read-aloud, command and mode-switcher shortcuts and one shortcut per mode, rebuilt from the
// current settings and modes.json on every call. The Fn/Globe key stands in for the first three
// through its own listener (src/dictation/fn_key.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "src/app/app_state.h"
#include "src/store/settings.h"

namespace wendro::hotkey {

// Every "Cmd", then every "Ctrl", becomes "CommandOrControl" (plain, case-sensitive replacement), so
// the two spellings name one shortcut.
std::string normalize_shortcut(std::string_view text);

// "fn" or "globe" in any letter case, surrounding white space ignored.
bool is_fn_shortcut(std::string_view text);

// Unregisters every shortcut and clears the Fn slots, then registers the whole set. A refused main
// shortcut makes the result "Failed to register shortcut: {}", but the other shortcuts are still
// registered; any other refusal is logged and skipped. Takes the settings lock itself: callers
// must not hold it.
Status register_all(const AppHandle& app);

// The last registration's refusal of the main shortcut ("Failed to register shortcut: {}"), none
// while it is registered or before the first registration.
std::optional<std::string> main_shortcut_error(const AppHandle& app);

// The handlers. The main and per-mode handlers of the shortcut service keep the hold/toggle mode
// read at registration; the Fn listener passes the current setting.
void handle_hotkey_pressed(const AppHandle& app, HotkeyMode mode);
void handle_hotkey_released(const AppHandle& app, HotkeyMode mode);
void handle_mode_hotkey_pressed(const AppHandle& app, const std::string& mode_id, HotkeyMode mode);
void handle_tts_hotkey(const AppHandle& app);
void handle_command_mode_pressed(const AppHandle& app);
void handle_command_mode_released(const AppHandle& app);

// The mode-switcher shortcut's press: shows the overlay, lets it take the mouse, focuses it and
// emits "show-mode-picker".
void show_mode_picker(const AppHandle& app);

}  // namespace wendro::hotkey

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

// Unregisters every shortcut and clears the Fn slots, then registers the whole set. A refused main
// shortcut makes the result "Failed to register shortcut: {}", but the other shortcuts are still
// registered; any other refusal is logged and skipped. Takes the settings lock itself: callers
// must not hold it.
// The main and per-mode handlers keep the hold/toggle mode read at registration (the Fn listener
// passes the current setting); every edge goes to its dictation:: handler.
Status register_all(const AppHandle& app);

// The last registration's refusal of the main shortcut ("Failed to register shortcut: {}"), none
// while it is registered or before the first registration.
std::optional<std::string> main_shortcut_error(const AppHandle& app);

}  // namespace wendro::hotkey

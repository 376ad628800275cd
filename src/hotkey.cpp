/*
 * Turns the current settings and the stored modes into shortcut registrations with the platform
 * service, and routes each key edge to a callback that was set beforehand. Callbacks live in one
 * mutex-guarded global; a registration pass copies them and captures the copies in the closures it
 * hands to the service. New callbacks, a changed hotkey mode or edited modes therefore take effect
 * only at the next pass, so the callbacks have to be set before the first one. Fn/Globe shortcuts
 * in the main, read-aloud and command slots bypass the service and go to a separate listener
 * callback.
 */
#include "src/hotkey.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "src/command_links.h"
#include "src/logging.h"
#include "src/modes.h"

namespace wendro::hotkey {

namespace {

constexpr std::string_view kTarget = "wendro_lib::hotkey";

std::mutex g_handlers_mutex;  // guards g_handlers
Handlers g_handlers;

// Returns a copy so that the lock is held only for the copying. Calling a handler under this mutex
// would deadlock if that handler called set_handlers.
Handlers handlers_copy() {
  std::lock_guard lock(g_handlers_mutex);
  return g_handlers;
}

// The search resumes after the inserted text, so a replacement is never scanned again. `from` must
// not be empty, since an empty needle matches at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's characters, valid only as long as they are. All-blank
// input gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, independent of the locale. The length check comes first because the loop
// indexes `b` by the size of `a`.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void not_connected_edge(std::string_view what) {
  log::info(kTarget, "{}", links::not_connected(what));
}

// Builds a service handler that forwards both edges.
platform::ShortcutHandler edge_handler(AppHandle app, std::function<void(const AppHandle&)> press,
                                       std::function<void(const AppHandle&)> release) {
  // The handler outlives the registration call, so it owns its copy of the app handle and both
  // callbacks. A null callback makes that edge do nothing.
  return [app, press = std::move(press),
          release = std::move(release)](platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed) {
      if (press) press(app);
    } else if (release) {
      release(app);
    }
  };
}

void use_fn_key(const AppHandle& app, const Handlers& h, std::string_view role) {
  if (h.use_fn_key) {
    h.use_fn_key(app, role);
  } else {
    log::warn(kTarget, "{}", links::not_connected("The Fn/Globe key listener"));
  }
}

// Whitespace-only mode shortcuts are "none"; Unicode spaces beyond ASCII are rare in shortcut texts
// and the service refuses them anyway.
bool blank(std::string_view s) { return trim(s).empty(); }

}  // namespace

// "Cmd+D" and "Ctrl+D" both become "CommandOrControl+D", which is what lets register_all find
// conflicts by comparing strings. The replacement contains neither "Cmd" nor "Ctrl", so
// normalizing twice changes nothing.
std::string normalize_shortcut(std::string_view text) {
  std::string s(text);
  replace_all(s, "Cmd", "CommandOrControl");
  replace_all(s, "Ctrl", "CommandOrControl");
  return s;
}

bool is_fn_shortcut(std::string_view text) {
  auto t = trim(text);
  return iequals(t, "fn") || iequals(t, "globe");
}

void set_handlers(Handlers handlers) {
  std::lock_guard lock(g_handlers_mutex);
  g_handlers = std::move(handlers);
}

// Window errors are ignored and the event is emitted even when there is no overlay window. The
// payload is the JSON text null.
void show_mode_picker(const AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) {
    (void)shell.show("overlay");
    (void)shell.set_ignore_cursor_events("overlay", false);
    (void)shell.set_focus("overlay");
  }
  app.emit("show-mode-picker", "null");
}

Status register_all(const AppHandle& app) {
  auto& service = app.platform().shortcuts();
  (void)service.unregister_all();
  AppState* state = app.state();
  // Without application state the pass still runs, on the default settings.
  Settings s = state ? state->settings_copy() : Settings::defaults();
  Handlers h = handlers_copy();

  // Captured by value in the closures below, so a press and its release see the same mode even if
  // the settings change in between.
  const HotkeyMode mode = s.hotkey_mode;
  Status result;

  // Main shortcut. A refusal is reported to the caller, but the other shortcuts are still
  // registered: one unusable key must not take read-aloud, command mode and the mode keys with it.
  std::string main = normalize_shortcut(s.hotkey);
  // The Fn test reads the raw setting, while the service and the conflict checks below use the
  // normalized `main`.
  if (is_fn_shortcut(s.hotkey)) {
    log::info(kTarget, "Main hotkey is Fn/Globe — using CGEventTap listener");
    use_fn_key(app, h, "main");
  } else {
    log::info(kTarget, "Registering global shortcut: {}", main);
    auto press = h.main_pressed;
    auto release = h.main_released;
    auto registered = service.register_shortcut(
        main, edge_handler(
                  app,
                  [press, mode](const AppHandle& a) {
                    press ? press(a, mode) : not_connected_edge("Dictation");
                  },
                  [release, mode](const AppHandle& a) {
                    release ? release(a, mode) : not_connected_edge("Dictation");
                  }));
    if (!registered) {
      log::error(kTarget, "Failed to register shortcut '{}': {}", main, registered.error());
      // The only place that makes the result an error; refusals of the other shortcuts are just
      // logged.
      result = err(fmt::format("Failed to register shortcut: {}", registered.error()));
    } else {
      log::info(kTarget, "Shortcut registered: {}", service.is_registered(main));
    }
  }

  // The log lines arrive as parameters, hence fmt::runtime: `ok_line` has one placeholder for the
  // shortcut, `fail_line` a second for the error. A placeholder without an argument throws when
  // the line is formatted.
  auto register_other = [&](const std::string& text, platform::ShortcutHandler handler,
                            std::string_view ok_line, std::string_view fail_line) {
    auto registered = service.register_shortcut(text, std::move(handler));
    if (registered) {
      log::info(kTarget, "{}", fmt::format(fmt::runtime(ok_line), text));
    } else {
      log::warn(kTarget, "{}", fmt::format(fmt::runtime(fail_line), text, registered.error()));
    }
  };

  if (s.tts_enabled) {
    if (is_fn_shortcut(s.tts_hotkey)) {
      log::info(kTarget, "TTS hotkey is Fn/Globe — using CGEventTap listener");
      // Only a role name is passed on; the listener callback decides what the key's edges do.
      use_fn_key(app, h, "tts");
    } else if (auto text = normalize_shortcut(s.tts_hotkey); text != main) {
      auto press = h.tts_pressed;
      register_other(text,
                     edge_handler(
                         app,
                         [press](const AppHandle& a) {
                           press ? press(a) : not_connected_edge("Read-aloud");
                         },
                         nullptr),
                     "TTS shortcut registered: {}", "Failed to register TTS hotkey '{}': {}");
    }
  }

  if (s.command_enabled) {
    if (is_fn_shortcut(s.command_hotkey)) {
      log::info(kTarget, "Command hotkey is Fn/Globe — using CGEventTap listener");
      use_fn_key(app, h, "command");
    } else if (auto text = normalize_shortcut(s.command_hotkey); text != main) {
      auto press = h.command_pressed;
      auto release = h.command_released;
      register_other(text,
                     edge_handler(
                         app,
                         [press](const AppHandle& a) {
                           press ? press(a) : not_connected_edge("Command mode");
                         },
                         [release](const AppHandle& a) {
                           // Silent when unset, unlike the press.
                           if (release) release(a);
                         }),
                     "Command mode shortcut registered: {}",
                     "Failed to register command mode hotkey '{}': {}");
    }
  }

  if (!s.mode_switcher_hotkey.empty()) {
    if (auto text = normalize_shortcut(s.mode_switcher_hotkey); text != main) {
      register_other(text, edge_handler(app, show_mode_picker, nullptr),
                     "Mode switcher shortcut registered: {}",
                     "Failed to register mode switcher hotkey '{}': {}");
    }
  }

  for (const Mode& m : modes::load()) {
    if (blank(m.hotkey)) continue;
    std::string text = normalize_shortcut(m.hotkey);
    if (text == main) {
      log::warn(kTarget, "Mode '{}' hotkey conflicts with main hotkey, skipping", m.name);
      continue;
    }
    auto press = h.mode_pressed;
    auto release = h.mode_released;
    // The closures need their own copy of the id, because `m` belongs to a list that is gone once
    // the loop ends.
    std::string id = m.id;
    auto registered = service.register_shortcut(
        text, edge_handler(
                  app,
                  [press, id, mode](const AppHandle& a) {
                    press ? press(a, id, mode) : not_connected_edge("Dictation");
                  },
                  [release, id, mode](const AppHandle& a) {
                    if (release) release(a, id, mode);
                  }));
    if (registered) {
      log::info(kTarget, "Mode '{}' shortcut registered: {}", m.name, text);
    } else {
      log::warn(kTarget, "Failed to register mode '{}' hotkey '{}': {}", m.name, text,
                registered.error());
    }
  }
  return result;
}

}  // namespace wendro::hotkey

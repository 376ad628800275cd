#include "src/dictation/hotkey.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "src/dictation/dictation.h"
#include "src/dictation/fn_key.h"
#include "src/store/modes.h"

namespace wendro::hotkey {

namespace {

constexpr std::string_view kHotkeyLog = "wendro_lib::hotkey";

// Unicode white space only, as a mode's shortcut is "none" when nothing else is in it.
bool blank(std::string_view s) { return utf8::trim(s).empty(); }

using Edge = std::function<void(const AppHandle&)>;

// A service handler for one shortcut. A key held down makes the system repeat its press; only the
// first press of a physical stroke reaches `press`, the release resets it.
platform::ShortcutHandler edge_handler(AppHandle app, Edge press, Edge release) {
  auto down = std::make_shared<std::atomic<bool>>(false);
  return [app, down, press = std::move(press),
          release = std::move(release)](platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed) {
      if (down->exchange(true)) return;
      if (press) press(app);
    } else {
      if (!down->exchange(false)) return;
      if (release) release(app);
    }
  };
}

// Fn stands in for the shortcut of `role` ("Main", "TTS", "Command"): its listener serves every
// role whose slot is set.
void listen_on_fn(const AppHandle& app, std::atomic<bool>& slot, std::string_view role) {
  log::info(kHotkeyLog, "{} hotkey is Fn/Globe — using CGEventTap listener", role);
  slot.store(true, std::memory_order_release);
  fn_key::start(app);
}

// A refused main shortcut is the caller's result.
Status register_main(const AppHandle& app, const std::string& main, HotkeyMode mode) {
  auto& service = app.platform().shortcuts();
  log::info(kHotkeyLog, "Registering global shortcut: {}", main);
  auto registered = service.register_shortcut(
      main, edge_handler(
                app, [mode](const AppHandle& a) { dictation::main_pressed(a, mode); },
                [mode](const AppHandle& a) { dictation::main_released(a, mode); }));
  if (!registered) {
    log::error(kHotkeyLog, "Failed to register shortcut '{}': {}", main, registered.error());
    return err(fmt::format("Failed to register shortcut: {}", registered.error()));
  }
  log::info(kHotkeyLog, "Shortcut registered: {}", service.is_registered(main));
  return {};
}

// A shortcut beside the main one: registered when it is on and is not the main shortcut, its
// refusal only logged.
struct OtherShortcut {
  bool enabled;
  const std::string& text;     // as stored
  std::atomic<bool>* fn_slot;  // the Fn role that may stand in for it; nullptr: none
  std::string_view fn_role;
  platform::ShortcutHandler handler;
  std::string_view ok_line;    // {} the shortcut
  std::string_view fail_line;  // {} the shortcut, {} the service's error
};

void register_other(const AppHandle& app, OtherShortcut& o, const std::string& main, bool has_fn) {
  if (!o.enabled) return;
  if (o.fn_slot && has_fn && fn_key::is_fn_shortcut(o.text)) {
    listen_on_fn(app, *o.fn_slot, o.fn_role);
    return;
  }
  const std::string text = normalize_shortcut(o.text);
  if (text == main) return;
  auto registered = app.platform().shortcuts().register_shortcut(text, std::move(o.handler));
  if (registered) {
    log::info(kHotkeyLog, "{}", fmt::format(fmt::runtime(o.ok_line), text));
  } else {
    log::warn(kHotkeyLog, "{}", fmt::format(fmt::runtime(o.fail_line), text, registered.error()));
  }
}

// One shortcut per mode that has one; a mode's shortcut equal to the main one is skipped.
void register_mode_hotkeys(const AppHandle& app, const std::string& main, HotkeyMode mode) {
  auto& service = app.platform().shortcuts();
  for (const Mode& m : modes::load()) {
    if (blank(m.hotkey)) continue;
    std::string text = normalize_shortcut(m.hotkey);
    if (text == main) {
      log::warn(kHotkeyLog, "Mode '{}' hotkey conflicts with main hotkey, skipping", m.name);
      continue;
    }
    std::string id = m.id;
    auto registered = service.register_shortcut(
        text, edge_handler(
                  app, [id, mode](const AppHandle& a) { dictation::mode_pressed(a, id, mode); },
                  [id, mode](const AppHandle& a) { dictation::mode_released(a, id, mode); }));
    if (registered) {
      log::info(kHotkeyLog, "Mode '{}' shortcut registered: {}", m.name, text);
    } else {
      log::warn(kHotkeyLog, "Failed to register mode '{}' hotkey '{}': {}", m.name, text,
                registered.error());
    }
  }
}

}  // namespace

std::string normalize_shortcut(std::string_view text) {
  return utf8::replace_all(utf8::replace_all(text, "Cmd", "CommandOrControl"), "Ctrl",
                           "CommandOrControl");
}

Status register_all(const AppHandle& app) {
  (void)app.platform().shortcuts().unregister_all();
  fn_key::FN_SLOT_MAIN.store(false, std::memory_order_release);
  fn_key::FN_SLOT_TTS.store(false, std::memory_order_release);
  fn_key::FN_SLOT_COMMAND.store(false, std::memory_order_release);

  AppState* state = app.state();
  const Settings s = state ? state->settings.copy() : Settings::defaults();
  const std::string main = normalize_shortcut(s.hotkey);
  // Where the system reports no Fn/Globe key, "fn" is a key name like any other and the shortcut
  // service refuses it as it refuses every key it does not know; no listener waits for it.
  const bool has_fn = app.platform().keyboard_tap().reports_fn_key();

  // A refused main shortcut is reported to the caller, but the other shortcuts are still registered
  // so one bad binding does not take away read-aloud, command mode and the mode hotkeys.
  Status result;
  if (has_fn && fn_key::is_fn_shortcut(s.hotkey)) {
    listen_on_fn(app, fn_key::FN_SLOT_MAIN, "Main");
  } else {
    result = register_main(app, main, s.hotkey_mode);
  }

  OtherShortcut others[] = {
      {s.tts_enabled, s.tts_hotkey, &fn_key::FN_SLOT_TTS, "TTS",
       edge_handler(app, dictation::tts_pressed, nullptr), "TTS shortcut registered: {}",
       "Failed to register TTS hotkey '{}': {}"},
      {s.command_enabled, s.command_hotkey, &fn_key::FN_SLOT_COMMAND, "Command",
       edge_handler(app, dictation::command_pressed, dictation::command_released),
       "Command mode shortcut registered: {}", "Failed to register command mode hotkey '{}': {}"},
      {!s.mode_switcher_hotkey.empty(), s.mode_switcher_hotkey, nullptr, "",
       edge_handler(app, dictation::show_mode_picker, nullptr), "Mode switcher shortcut registered: {}",
       "Failed to register mode switcher hotkey '{}': {}"},
  };
  for (auto& other : others) register_other(app, other, main, has_fn);

  register_mode_hotkeys(app, main, s.hotkey_mode);
  if (state) {
    std::lock_guard lock(state->hotkey_error_mutex);
    state->hotkey_error = result ? std::string() : result.error();
  }
  return result;
}

std::optional<std::string> main_shortcut_error(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->hotkey_error_mutex);
  if (state->hotkey_error.empty()) return std::nullopt;
  return state->hotkey_error;
}

}  // namespace wendro::hotkey

#include "src/dictation/paste.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "src/app/app_state.h"

namespace wendro::paste {

namespace {

constexpr std::string_view kTarget = "wendro_lib::paste";

std::mutex g_delays_mutex;  // guards g_delays
Delays g_delays;

// Held for the whole of a paste or a copy: a copy that ran between a paste's write and its
// restore would save the dictated text as the user's clipboard and put it back afterwards.
std::mutex g_clipboard_mutex;

void sleep(std::chrono::milliseconds ms) {
  if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

// Command held, `key` clicked, Command released: the way a user presses the shortcut. False after
// any failure, with the modifier released.
bool command_chord(platform::KeySynth& keys, const std::string& key, const Delays& d) {
  if (auto down = keys.key_down("Cmd"); !down) {
    log::error(kTarget, "Key synthesis: pressing Command failed: {}", down.error());
    return false;
  }
  if (auto click = keys.click(key); !click) {
    log::error(kTarget, "Key synthesis: clicking {} failed: {}", key, click.error());
    (void)keys.key_up("Cmd");
    return false;
  }
  sleep(d.key_hold);
  if (auto up = keys.key_up("Cmd"); !up) {
    log::error(kTarget, "Key synthesis: releasing Command failed: {}", up.error());
    return false;
  }
  return true;
}

}  // namespace

void set_delays(const Delays& delays) {
  std::lock_guard lock(g_delays_mutex);
  g_delays = delays;
}

Delays delays() {
  std::lock_guard lock(g_delays_mutex);
  return g_delays;
}

Status paste_text(platform::Platform& platform, const std::string& text) {
  const Delays d = delays();
  auto& clipboard = platform.clipboard();
  auto& keys = platform.keys();
  std::lock_guard lock(g_clipboard_mutex);

  auto previous = clipboard.get_text();
  if (!previous) return err(fmt::format("Clipboard error: {}", previous.error()));
  if (auto set = clipboard.set_text(text); !set)
    return err(fmt::format("Failed to set clipboard: {}", set.error()));
  sleep(d.settle);

  if (command_chord(keys, "V", d)) {
    log::info(kTarget, "Paste simulated via key synthesis");
  } else {
    log::warn(kTarget, "Key synthesis paste failed, posting the key events instead");
    if (auto posted = keys.send(platform::KeyStroke{"V", {"Cmd"}}); !posted) {
      // Nothing was posted: the text stays on the clipboard for the user to paste.
      log::warn(kTarget, "Could not post the paste key events: {}", posted.error());
      return {};
    }
    log::info(kTarget, "Paste simulated via CGEvent (fallback)");
  }

  sleep(d.restore);
  if (*previous) (void)clipboard.set_text(**previous);
  return {};
}

Status paste_text(const AppHandle& app, const std::string& text) {
  return paste_text(app.platform(), text);
}

std::optional<std::string> copy_selection(platform::Platform& platform) {
  const Delays d = delays();
  auto& clipboard = platform.clipboard();
  auto& keys = platform.keys();
  std::lock_guard lock(g_clipboard_mutex);

  auto previous = clipboard.get_text();
  if (!previous) return std::nullopt;
  (void)clipboard.clear();
  sleep(d.settle);

  std::optional<std::string> result;
  if (command_chord(keys, "C", d)) {
    log::info(kTarget, "Copy simulated via key synthesis");
    sleep(d.copy_read);
    auto copied = clipboard.get_text();
    if (copied && *copied && !(*copied)->empty()) result = std::move(**copied);
  }
  if (*previous) (void)clipboard.set_text(**previous);
  return result;
}

std::optional<std::string> copy_selection(const AppHandle& app) {
  return copy_selection(app.platform());
}

}  // namespace wendro::paste

#include "src/dictation/paste.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "src/app/app_state.h"

namespace wendro::paste {

namespace {

constexpr std::string_view kPasteLog = "wendro_lib::paste";

std::mutex g_delays_mutex;  // guards g_delays
Delays g_delays;

// guards the clipboard for the whole of a paste or a copy: a copy that ran between a paste's write
// and its restore would save the dictated text as the user's clipboard and put it back afterwards
std::mutex g_clipboard_mutex;
bool g_quitting = false;  // guarded by g_clipboard_mutex: no paste or copy starts any more

// How the log lines name a modifier.
std::string modifier_name(const std::string& m) { return m == "Cmd" ? "Command" : m; }

// The modifiers held in order, the key clicked, the modifiers released in reverse: the way a user
// presses the shortcut. False after any failure, with the modifiers released.
bool chord(platform::KeySynth& keys, const platform::KeyStroke& stroke, const Delays& d) {
  auto release = [&](std::size_t held) {
    while (held > 0) (void)keys.key_up(stroke.modifiers[--held]);
  };
  for (std::size_t i = 0; i < stroke.modifiers.size(); ++i) {
    if (auto down = keys.key_down(stroke.modifiers[i]); !down) {
      log::error(kPasteLog, "Key synthesis: pressing {} failed: {}",
                 modifier_name(stroke.modifiers[i]), down.error());
      release(i);
      return false;
    }
  }
  if (auto click = keys.click(stroke.key); !click) {
    log::error(kPasteLog, "Key synthesis: clicking {} failed: {}", stroke.key, click.error());
    release(stroke.modifiers.size());
    return false;
  }
  std::this_thread::sleep_for(d.key_hold);
  bool ok = true;
  for (std::size_t i = stroke.modifiers.size(); i-- > 0;) {
    if (auto up = keys.key_up(stroke.modifiers[i]); !up) {
      log::error(kPasteLog, "Key synthesis: releasing {} failed: {}",
                 modifier_name(stroke.modifiers[i]), up.error());
      ok = false;
    }
  }
  return ok;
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
  if (g_quitting) return err("Not pasted: Wendro is quitting");

  // A clipboard that cannot be read (an owner that never answers) holds no previous text: the
  // paste goes on and nothing is restored.
  std::optional<std::string> previous;
  if (auto read = clipboard.get_text())
    previous = std::move(*read);
  else
    log::warn(kPasteLog, "Could not read the clipboard, nothing to restore: {}", read.error());
  if (auto set = clipboard.set_paste_text(text); !set)
    return err(fmt::format("Failed to set clipboard: {}", set.error()));
  std::this_thread::sleep_for(d.settle);

  // Command+V for most applications; a terminal in front pastes with a chord of its own.
  const platform::KeyStroke paste_keys = keys.paste_chord();
  if (chord(keys, paste_keys, d)) {
    log::info(kPasteLog, "Paste simulated via key synthesis");
  } else {
    log::warn(kPasteLog, "Key synthesis paste failed, posting the key events instead");
    if (auto posted = keys.send(paste_keys); !posted) {
      // Nothing was posted: the text stays on the clipboard for the user to paste.
      log::warn(kPasteLog, "Could not post the paste key events: {}", posted.error());
      return {};
    }
    log::info(kPasteLog, "Paste simulated via CGEvent (fallback)");
  }

  std::this_thread::sleep_for(d.restore);
  clipboard.restore_after_paste(previous);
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
  if (g_quitting) return std::nullopt;

  // Where the selection is offered as it stands, no key is sent: a copy key of one application
  // does something else in another (Control+C interrupts a terminal's program).
  if (clipboard.offers_selection()) {
    auto selected = clipboard.selection_text();
    if (!selected) {
      log::warn(kPasteLog, "Could not read the selection: {}", selected.error());
      return std::nullopt;
    }
    log::info(kPasteLog, "Selection read from the application in front");
    if (*selected && !(*selected)->empty()) return std::move(**selected);
    return std::nullopt;
  }

  std::optional<std::string> previous;
  if (auto read = clipboard.get_text()) previous = std::move(*read);
  (void)clipboard.clear();
  std::this_thread::sleep_for(d.settle);

  std::optional<std::string> result;
  if (chord(keys, platform::KeyStroke{"C", {"Cmd"}}, d)) {
    log::info(kPasteLog, "Copy simulated via key synthesis");
    std::this_thread::sleep_for(d.copy_read);
    auto copied = clipboard.get_text();
    if (copied && *copied && !(*copied)->empty()) result = std::move(**copied);
  }
  if (previous) (void)clipboard.set_text(*previous);
  return result;
}

std::optional<std::string> copy_selection(const AppHandle& app) {
  return copy_selection(app.platform());
}

void end_for_quit() {
  std::lock_guard lock(g_clipboard_mutex);
  g_quitting = true;
}

void allow_after_quit() {
  std::lock_guard lock(g_clipboard_mutex);
  g_quitting = false;
}

}  // namespace wendro::paste

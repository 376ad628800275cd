// Text into and out of other applications through the clipboard: paste_text puts a text on the
// clipboard, synthesises the paste key and puts the user's clipboard text back; copy_selection
// reads the selection of the application in front without leaving a trace on the clipboard, as
// the system offers it (X11's PRIMARY) or else through the copy key.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace wendro {

class AppHandle;

namespace paste {

// The waits that let the target application take each step. Tests and benchmarks shorten them.
struct Delays {
  std::chrono::milliseconds settle{50};      // after writing or clearing the clipboard
  std::chrono::milliseconds key_hold{50};    // between the key click and the modifier release
  std::chrono::milliseconds restore{200};    // after a paste, before the old text goes back
  std::chrono::milliseconds copy_read{150};  // after a copy, before the clipboard is read
};
void set_delays(const Delays& delays);
Delays delays();

// Blocks for about 300 ms. Error: "Failed to set clipboard: {}"; a clipboard that cannot be read
// holds no text to restore, and a failed key synthesis is logged and falls back to posting the
// key events, neither is an error.
Status paste_text(platform::Platform& platform, const std::string& text);
Status paste_text(const AppHandle& app, const std::string& text);

// The selection of the application in front, none when nothing non-empty was copied or anything
// failed. Blocks for about 250 ms where it takes the copy key.
std::optional<std::string> copy_selection(platform::Platform& platform);
std::optional<std::string> copy_selection(const AppHandle& app);

// For the end of the program: waits for a paste or copy in flight, which gives the user's
// clipboard back as it ends, and refuses every later one, so the program never ends between the
// write of a text and the restore of what the user had. allow_after_quit() undoes it (tests).
void end_for_quit();
void allow_after_quit();

}  // namespace paste
}  // namespace wendro

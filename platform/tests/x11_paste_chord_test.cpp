// The paste chord by window class: Shift+Insert, or the chord of a terminal's kind.
#include <gtest/gtest.h>

#include "platform/linux/x11_key_synth_linux.h"

namespace wendro::platform {
namespace {

// Runs instance and class pairs through paste_chord_for_window_class. A pair that names no known
// terminal, even an empty one, has to give Shift+Insert.
TEST(PasteChord, TerminalsByEitherPartOfTheirClassOthersShiftInsert) {
  const KeyStroke shift_insert{"Insert", {"Shift"}};
  const KeyStroke control_shift_v{"V", {"Ctrl", "Shift"}};
  struct Case {
    const char* instance;
    const char* window_class;
    KeyStroke want;
  };
  // The first three rows are terminals that still expect Shift+Insert, so being a terminal is not
  // enough to get Ctrl+Shift+V.
  const Case cases[] = {
      {"xterm", "XTerm", shift_insert},
      {"uxterm", "UXTerm", shift_insert},
      {"urxvt", "URxvt", shift_insert},
      {"sakura", "Sakura", control_shift_v},
      {"xfce4-terminal", "Xfce4-terminal", control_shift_v},
      {"gnome-terminal-server", "Gnome-terminal", control_shift_v},
      {"kitty", "kitty", control_shift_v},
      {"Alacritty", "Alacritty", control_shift_v},
      {"", "org.wezfurlong.wezterm", control_shift_v},  // a class alone is enough
      {"mousepad", "Mousepad", shift_insert},
      {"chromium", "Chromium", shift_insert},
      {"gvim", "Gvim", shift_insert},
      {"emacs", "Emacs", shift_insert},
      {"", "", shift_insert},
      {"xterminal", "Xtermish", shift_insert},  // names are matched whole
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so a failure needs its pair printed, such as "sakura/Sakura".
    SCOPED_TRACE(std::string(c.instance) + "/" + c.window_class);
    EXPECT_EQ(paste_chord_for_window_class(c.instance, c.window_class), c.want);
  }
}

}  // namespace
}  // namespace wendro::platform

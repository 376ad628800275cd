// Synthetic key strokes through the X server's XTEST extension: they reach whichever window has
// the keyboard focus as if typed. The Command modifier of our key strokes is Control here. A paste
// takes Shift+Insert, or the paste chord of a terminal's kind (paste_chord_for_window_class).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_synth.h"
#include "platform/linux/x11_display_linux.h"

namespace wendro::platform {

class X11KeySynth : public KeySynth {
 public:
  static Result<std::unique_ptr<X11KeySynth>> open();
  ~X11KeySynth() override;

  Status send(const KeyStroke& stroke) override;
  Status key_down(const std::string& key) override;
  Status key_up(const std::string& key) override;
  Status click(const std::string& key) override;
  // The chord of the window that has the keyboard focus, by its WM_CLASS.
  KeyStroke paste_chord() override;
  // Grabs the keyboards other than XTEST's: detached from the core keyboard for the grab, their
  // keys come to us, while ours still reach the focused window.
  Status hold_typed_keys() override;
  void release_typed_keys() override;

 private:
  explicit X11KeySynth(x11::DisplayPtr display) : display_(display) {}
  Result<unsigned int> keycode(const std::string& key) const;
  Status post(unsigned int keycode, bool down);
  // A modifier pressed (held until released) or released.
  Status modifier_edge(const std::string& key, bool down);

  // Sends on the held keys that have arrived; false when there were none.
  bool replay_held_keys();

  std::mutex mutex_;  // guards display_ (one stroke at a time), held_ and grabbed_
  x11::DisplayPtr display_;
  std::set<unsigned int> held_;  // modifier keys this object holds down
  int xi_opcode_ = -1;           // the XInput 2 extension's major opcode (-1: none)
  std::vector<int> grabbed_;     // the keyboards held by hold_typed_keys()
  std::set<unsigned int> replayed_down_;  // held keys sent on as pressed and not released yet
};

// The paste chord of an application by the two parts of its WM_CLASS (instance and class, any
// letter case): Control+Shift+V for the terminals that paste the clipboard with it; Shift+Insert
// for everything else (the xterm family pastes the PRIMARY selection with it, which a paste owns
// as well).
KeyStroke paste_chord_for_window_class(std::string_view instance, std::string_view window_class);

}  // namespace wendro::platform

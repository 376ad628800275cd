// Synthetic key strokes through the X server's XTEST extension: they reach whichever window has
// the keyboard focus as if typed. The Command modifier of our key strokes is Control here, the
// key that pastes and copies on a Linux desktop; terminals, where Control+V types ^V, get the
// paste chord of their kind (paste_chord_for_window_class).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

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

 private:
  explicit X11KeySynth(x11::DisplayPtr display) : display_(display) {}
  Result<unsigned int> keycode(const std::string& key) const;
  Status post(unsigned int keycode, bool down);
  // A modifier pressed (held until released) or released.
  Status modifier_edge(const std::string& key, bool down);

  std::mutex mutex_;  // guards display_ (one stroke at a time) and held_
  x11::DisplayPtr display_;
  std::set<unsigned int> held_;  // modifier keys this object holds down
};

// The paste chord of an application by the two parts of its WM_CLASS (instance and class, any
// letter case): Shift+Insert for the xterm family, which pastes the PRIMARY selection with it;
// Control+Shift+V for the other terminals; Command+V (Control+V) for everything else.
KeyStroke paste_chord_for_window_class(std::string_view instance, std::string_view window_class);

}  // namespace wendro::platform

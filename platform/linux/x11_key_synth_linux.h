// Synthetic key strokes through the X server's XTEST extension: they reach whichever window has
// the keyboard focus as if typed. The Command modifier of our key strokes is Control here, the
// key that pastes and copies on a Linux desktop.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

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

 private:
  explicit X11KeySynth(x11::DisplayPtr display) : display_(display) {}
  Result<unsigned int> keycode(const std::string& key) const;
  Status post(unsigned int keycode, bool down);

  std::mutex mutex_;  // guards display_ (one stroke at a time) and held_
  x11::DisplayPtr display_;
  std::set<unsigned int> held_;  // modifier keys this object holds down
};

}  // namespace wendro::platform

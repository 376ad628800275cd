// Listen-only keyboard taps on X11 through the RECORD extension: each tap records the core key and
// pointer-button events of the whole server on a connection of its own, on the thread that runs
// it. Key-downs carry the text the key types, composed from dead keys and compose sequences as the
// X input method of the user's locale does it, and the modifier flags held; modifier keys going
// down or up give flags-changed events; a mouse button going down (not the wheel) reaches key-down
// taps as a mouse-down. X11 has no Fn/Globe key, so that flag is never set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/keyboard_tap.h"
#include "platform/linux/x11_display_linux.h"

namespace wendro::platform {

class X11KeyboardTap : public KeyboardTap {
 public:
  X11KeyboardTap() = default;
  ~X11KeyboardTap() override;
  Status run(TapEventKind kind, TapCallback callback, std::function<void()> on_running) override;
  // Signals every loop and waits (up to stop_timeout) until each has ended and let go of this
  // object, so the tap can be destroyed right after.
  void stop_all() override;

  static constexpr std::chrono::seconds stop_timeout{5};

  struct Tap;  // one running tap (the recording callback reaches it)

 private:
  std::mutex mutex_;  // guards taps_
  std::condition_variable ended_;  // a tap left taps_
  std::set<Tap*> taps_;
};

namespace x11 {
// Our own key synthesis announces each key press it posts, so that key-down taps can mark the
// press as synthetic when it comes back through the server: XTEST events carry no sign of who
// sent them. Each running key-down tap takes one announced press of that key code as ours; one
// that never arrives is forgotten after a few seconds.
void note_synthetic_press(unsigned int keycode);
}  // namespace x11

}  // namespace wendro::platform

// Listen-only keyboard taps on X11 through the RECORD extension: each tap records the core key
// events of the whole server on a connection of its own, on the thread that runs it. Key-downs
// carry the text the key types and the modifier flags held; modifier keys going down or up give
// flags-changed events. X11 has no Fn/Globe key, so that flag is never set.
#pragma once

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
  void stop_all() override;

 public:
  struct Tap;  // one running tap (the recording callback reaches it)

 private:
  std::mutex mutex_;  // guards taps_
  std::set<Tap*> taps_;
};

}  // namespace wendro::platform

// Listen-only keyboard taps: every change of the modifier flags (the Fn/Globe key is one of them)
// or every key-down, delivered to a callback on the thread that runs the tap's loop. A tap only
// listens; the keys keep their normal effect everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

namespace wendro::platform {

// Modifier flag bits as the system reports them.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagAlt = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000;

enum class TapEventKind { FlagsChanged, KeyDown };

struct TapEvent {
  TapEventKind kind = TapEventKind::FlagsChanged;
  std::uint64_t flags = 0;    // the modifier flags held with (or changed by) this event
  std::uint16_t key_code = 0;  // virtual key code of a key-down
  std::string text;           // the typed characters of a key-down (UTF-8)
};

inline TapEvent flags_changed(std::uint64_t flags) {
  TapEvent e;
  e.flags = flags;
  return e;
}

using TapCallback = std::function<void(const TapEvent&)>;

class KeyboardTap {
 public:
  virtual ~KeyboardTap() = default;
  // Creates a tap for events of `kind` and runs its loop on the calling thread, calling `callback`
  // for every event, until the loop is stopped. `on_running` (may be empty) runs once the tap is
  // enabled, before the first event. Fails at once when the system refuses the tap (no permission
  // to watch the keyboard); succeeds when the loop has ended.
  virtual Status run(TapEventKind kind, TapCallback callback,
                     std::function<void()> on_running = {}) = 0;
  // Ends the loop of every tap running on this backend (an application that shuts down).
  virtual void stop_all() = 0;
};

// The backend for platforms without keyboard taps: every tap is refused.
class UnavailableKeyboardTap : public KeyboardTap {
 public:
  Status run(TapEventKind, TapCallback, std::function<void()>) override {
    return err("keyboard taps are not available on this platform");
  }
  void stop_all() override {}
};

}  // namespace wendro::platform

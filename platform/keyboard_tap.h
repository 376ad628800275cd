// Listen-only keyboard taps: every change of the modifier flags (the Fn/Globe key is one of them)
// or every key-down, delivered to a callback on the thread that runs the tap's loop. A tap only
// listens; the keys keep their normal effect everywhere.
//
// Key codes are the macOS virtual key codes (kVK_*): backends of other systems map their own codes
// to these, so the listeners need only one table.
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

// Virtual key codes of the keys whose meaning does not come from their text.
namespace key_code {
inline constexpr std::uint16_t kReturn = 36;
inline constexpr std::uint16_t kTab = 48;
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kBackspace = 51;  // kVK_Delete
inline constexpr std::uint16_t kEscape = 53;
inline constexpr std::uint16_t kHome = 115;
inline constexpr std::uint16_t kPageUp = 116;
inline constexpr std::uint16_t kForwardDelete = 117;
inline constexpr std::uint16_t kEnd = 119;
inline constexpr std::uint16_t kPageDown = 121;
inline constexpr std::uint16_t kLeftArrow = 123;
inline constexpr std::uint16_t kRightArrow = 124;
inline constexpr std::uint16_t kDownArrow = 125;
inline constexpr std::uint16_t kUpArrow = 126;
}  // namespace key_code

// A tap for KeyDown also receives MouseDown (any mouse button pressed): a click can move the caret,
// so what was typed before it no longer ends where the caret is.
enum class TapEventKind { FlagsChanged, KeyDown, MouseDown };

struct TapEvent {
  TapEventKind kind = TapEventKind::FlagsChanged;
  std::uint64_t flags = 0;    // the modifier flags held with (or changed by) this event
  std::uint16_t key_code = 0;  // virtual key code of a key-down
  std::string text;           // the typed characters of a key-down (UTF-8)
  // Posted by this process's own key synthesis. Backends that cannot tell leave it false.
  bool synthetic = false;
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
  // Whether flags-changed events can carry kFlagSecondaryFn, that is whether this system reports
  // the Fn/Globe key at all. X11 does not: the keyboard keeps Fn to itself.
  virtual bool reports_fn_key() const { return false; }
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

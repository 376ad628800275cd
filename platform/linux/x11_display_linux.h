// What the X11 backends share: a connection of their own per seam (so no seam's thread waits on
// another's), a trap that turns the X server's asynchronous errors into a result, and the tables
// that turn our key names into keysyms and X keys into the codes the keyboard tap reports.
// X11 types stay out of this header's users by way of the opaque display pointer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

struct _XDisplay;

namespace wendro::platform::x11 {

using DisplayPtr = _XDisplay*;

// True when $DISPLAY is set and not empty (whether the server answers is found out on opening).
bool display_configured();

// A new connection to $DISPLAY; thread support is switched on before the first one.
Result<DisplayPtr> open_display();
void close_display(DisplayPtr display);

// Whether the server offers an extension ("XTEST", "RECORD", ...).
bool has_extension(DisplayPtr display, const char* name);

// Errors the server reports on `display` between construction and take(), instead of Xlib's
// default handler ending the process. Connections of others (GTK's) keep their own handling.
class ErrorTrap {
 public:
  explicit ErrorTrap(DisplayPtr display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to handle every request sent so far; the first error's code (0: none).
  int take();

 private:
  DisplayPtr display_;
};

// A connection served by a thread of its own: every event goes to `on_event` (an `XEvent*`) on
// that thread, and other threads hand it work through run(), which waits for the work's end.
class EventThread {
 public:
  using EventHandler = std::function<void(void* xevent)>;
  static Result<std::unique_ptr<EventThread>> start(EventHandler on_event);
  ~EventThread();  // ends the thread and closes the connection
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  DisplayPtr display() const { return display_; }
  // Runs `fn` on the thread (at once when called from it) and waits for it.
  void run(const std::function<void()>& fn);
  // From inside run(): handles events until `done()` holds; false when `timeout` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  EventThread(DisplayPtr display, int wake_read, int wake_write, EventHandler on_event);
  void loop();
  void dispatch_pending();
  void wake();

  DisplayPtr display_;
  int wake_read_, wake_write_;
  EventHandler on_event_;
  std::mutex mutex_;  // guards jobs_ and stopping_
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The window the window manager says is active (_NET_ACTIVE_WINDOW), 0 when it says none.
unsigned long active_window(DisplayPtr display);

// ASCII letters compared without their case: key names, window class names.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The keysym of a key name: the names shortcut texts use ("Space", "T", "5", "ArrowUp", "F5",
// "Enter", "Numpad7", "-", ...) and the names key synthesis uses ("V", "Backspace", "Return").
std::optional<unsigned long> keysym_for_key(std::string_view name);

// The macOS virtual key code that the keyboard tap reports for an unshifted keysym (0xFFFF for a
// key that has none), so the consumers of the tap see the codes they know.
std::uint16_t tap_key_code(unsigned long keysym);

// The characters a keysym types (UTF-8), "" for keys that type none.
std::string keysym_text(unsigned long keysym);

}  // namespace wendro::platform::x11

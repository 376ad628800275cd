/*
 * Connects Xlib, which reports errors late and through one process-wide handler, to code that
 * wants plain results and a thread per connection. open_display() installs the handler and
 * registers the connection in a shared, mutex-guarded table; ErrorTrap raises a count there, and
 * on_x_error() records the first error for take() to collect. EventThread owns one such connection
 * and alternates on its thread between queued jobs and X events, with a pipe to wake it when
 * another thread queues work. The remaining functions read the active window and translate between
 * key names, keysyms, key codes and text.
 */
#include "platform/linux/x11_display_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace wendro::platform::x11 {
namespace {

// Our connections and the first error each trap saw. Xlib has one error handler per process, so
// the handler finds the connection here and passes every other one (GTK's) to the handler that
// was in place before ours.
struct Traps {
  std::mutex mutex;  // guards open and errors
  // Presence in the map is what marks a connection as ours; a count of 0 means no trap is active
  // and its errors are dropped.
  std::map<Display*, int> open;     // our connections -> traps active on them
  std::map<Display*, int> errors;   // first error code seen while a trap is active
  XErrorHandler previous = nullptr;
};

// A function-local static is built on first use, so the table exists whenever the handler or a
// connection first needs it.
Traps& traps() {
  static Traps t;
  return t;
}

// Xlib calls this on whichever thread is reading the connection's replies. The previous handler is
// called after the lock is released, so foreign code never runs while the table is held.
int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    Traps& t = traps();
    std::lock_guard lock(t.mutex);
    auto it = t.open.find(display);
    if (it != t.open.end()) {
      // Later errors do not overwrite the first one, since they are often just consequences of it.
      if (it->second > 0 && !t.errors.count(display)) t.errors[display] = event->error_code;
      return 0;  // an error outside a trap on our connections is dropped, never fatal
    }
    previous = t.previous;
  }
  return previous ? previous(display, event) : 0;
}

void install_handler() {
  // Installed at the first connection of ours: GTK, when it runs, opened its display before.
  static std::once_flag once;
  // Must run once only: a second XSetErrorHandler would return on_x_error itself as the previous
  // handler, and an error on a foreign connection would then recurse without end. XInitThreads has
  // to come before the other Xlib calls made here.
  std::call_once(once, [] {
    XInitThreads();
    traps().previous = XSetErrorHandler(on_x_error);
  });
}

}  // namespace

bool display_configured() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

Result<DisplayPtr> open_display() {
  install_handler();
  if (!display_configured()) return err("no X display: DISPLAY is not set");
  Display* d = XOpenDisplay(nullptr);
  if (!d) return err(fmt::format("cannot open the X display {}", std::getenv("DISPLAY")));
  std::lock_guard lock(traps().mutex);
  traps().open[d] = 0;
  return d;
}

// Accepts null. The entries go before XCloseDisplay frees the pointer, so a connection that
// another thread opens at the same address afterwards cannot lose its own registration.
void close_display(DisplayPtr display) {
  if (!display) return;
  {
    std::lock_guard lock(traps().mutex);
    traps().open.erase(display);
    traps().errors.erase(display);
  }
  XCloseDisplay(display);
}

bool has_extension(DisplayPtr display, const char* name) {
  int opcode = 0, event = 0, error = 0;
  return display && XQueryExtension(display, name, &opcode, &event, &error);
}

// XSync runs before the mutex is taken, here and in take() and the destructor, because it can call
// on_x_error() on this thread, which locks the same mutex; under the lock it would deadlock.
ErrorTrap::ErrorTrap(DisplayPtr display) : display_(display) {
  XSync(display_, False);  // errors of earlier requests are not ours
  std::lock_guard lock(traps().mutex);
  ++traps().open[display_];
  traps().errors.erase(display_);
}

// Clears the error as it reads it, so one trap can check several steps in turn. If two requests
// fail with BadWindow (3) and then BadAtom (5), the first call returns 3 and a second call with no
// new requests returns 0.
int ErrorTrap::take() {
  XSync(display_, False);
  std::lock_guard lock(traps().mutex);
  auto it = traps().errors.find(display_);
  int code = it == traps().errors.end() ? 0 : it->second;
  traps().errors.erase(display_);
  return code;
}

// The sync comes while the count is still raised, so errors of requests made inside the trap
// arrive now and are discarded instead of turning up in a later trap.
ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(traps().mutex);
  auto it = traps().open.find(display_);
  if (it != traps().open.end() && it->second > 0) --it->second;
  traps().errors.erase(display_);
}

// ---------------------------------------------------------------- event thread

Result<std::unique_ptr<EventThread>> EventThread::start(EventHandler on_event) {
  auto display = open_display();
  if (!display) return Error{display.error()};
  int fds[2];
  // Non-blocking on both ends: the drain in loop() stops when the pipe is empty, and wake() cannot
  // hang on a full one. Close-on-exec keeps the descriptors out of child processes.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    close_display(*display);
    return err(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
  }
  // The new object takes over the display and both descriptors, and its destructor closes them.
  return std::unique_ptr<EventThread>(new EventThread(*display, fds[0], fds[1], std::move(on_event)));
}

EventThread::EventThread(DisplayPtr display, int wake_read, int wake_write, EventHandler on_event)
    : display_(display), wake_read_(wake_read), wake_write_(wake_write),
      on_event_(std::move(on_event)) {
  // Started in the body, after the initialiser list, because loop() uses the display, the pipe and
  // the handler at once.
  thread_ = std::thread([this] { loop(); });
}

// The order matters: the flag is set before the wake-up so the thread sees it, and the join comes
// before the closes because loop() uses the connection and the pipe until it returns.
EventThread::~EventThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  close_display(display_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// The byte's value means nothing. A write that fails because the pipe is full loses nothing, since
// the pending bytes already make poll() return.
void EventThread::wake() {
  char c = 1;
  (void)!::write(wake_write_, &c, 1);
}

void EventThread::run(const std::function<void()>& fn) {
  // A job or event handler that calls run() would otherwise wait for the very thread it is
  // occupying.
  if (std::this_thread::get_id() == thread_.get_id()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(mutex_);
    // Once stopping has begun, fn is not run and the call returns at once.
    if (stopping_) return;
    // Capturing fn and the promise by reference works because this call stays blocked until the
    // job has signalled its end.
    jobs_.push_back([&] {
      fn();
      done.set_value();
    });
  }
  wake();
  finished.wait();
}

// XPending also flushes queued requests and counts events Xlib has already read from the socket.
// Those would not make poll() return, so both loops call this before they sleep.
void EventThread::dispatch_pending() {
  while (XPending(display_) > 0) {
    XEvent ev;
    XNextEvent(display_, &ev);
    on_event_(&ev);
  }
}

// Keeps events flowing while a job occupies the thread, so on_event_ can change the state that
// done() tests. Queued jobs wait meanwhile, as only the X connection is polled. done() is tested
// at least once, even with a timeout of zero.
bool EventThread::pump_until(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    dispatch_pending();
    if (done()) return true;
    // Recomputed on each pass so that unrelated events do not extend the wait: with a 1000 ms
    // timeout and an event after 400 ms, the next poll lasts at most 600 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

void EventThread::loop() {
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Swapping the queue out lets jobs run without the lock, so other threads can queue more in
      // the meantime.
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    dispatch_pending();
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) {
      char buf[64];
      // Several wake-ups collapse into one pass. No job is missed, because run() queues it before
      // writing its byte, so whatever is drained here belongs to a job the next swap will find.
      while (::read(wake_read_, buf, sizeof buf) > 0) {
      }
    }
  }
  // Work handed over while stopping is run so no caller waits for ever.
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

// ---------------------------------------------------------------- key names

namespace {

struct NamedKey {
  std::string_view name;
  unsigned long keysym;
};

// Names of the shortcut texts and of key synthesis, besides single characters.
constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space},        {"Enter", XK_Return},        {"Return", XK_Return},
    {"Tab", XK_Tab},            {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
    {"Escape", XK_Escape},      {"Esc", XK_Escape},          {"Home", XK_Home},
    {"End", XK_End},            {"PageUp", XK_Prior},        {"PageDown", XK_Next},
    {"Insert", XK_Insert},      {"ArrowUp", XK_Up},          {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},     {"ArrowRight", XK_Right},    {"Up", XK_Up},
    {"Down", XK_Down},          {"Left", XK_Left},           {"Right", XK_Right},
    {"NumpadAdd", XK_KP_Add},   {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},                      {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},                        {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},                            {"NumpadComma", XK_KP_Separator},
    {"Minus", XK_minus},        {"Equal", XK_equal},         {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},                       {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},                             {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},    {"Comma", XK_comma},         {"Period", XK_period},
    {"Slash", XK_slash},        {"Plus", XK_plus},           {"CapsLock", XK_Caps_Lock},
    {"PrintScreen", XK_Print},  {"Pause", XK_Pause},         {"ScrollLock", XK_Scroll_Lock},
    {"NumLock", XK_Num_Lock},   {"ContextMenu", XK_Menu},
};

// The code point of a UTF-8 text that holds exactly one character, else none.
std::optional<char32_t> single_code_point(std::string_view s) {
  // The first character's length must equal the whole size: "é" (2 bytes) passes, "ab" does not.
  if (s.empty() || utf8::sequence_length(s, 0) != s.size()) return std::nullopt;
  std::size_t i = 0;
  return utf8::next(s, i);
}

}  // namespace

unsigned long active_window(DisplayPtr d) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0,
                         1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
      data) {
    // Xlib delivers format 32 items as C longs, which is also the type behind Window, so the cast
    // holds where long is 64 bits. The buffer must be freed even when it holds no items.
    if (items == 1 && format == 32) w = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return w;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tries the forms in turn: the table, function keys, numpad digits, a single character, then
// Xlib's own names. A form that does not match falls through, so "F" alone is the F key and not a
// function key.
std::optional<unsigned long> keysym_for_key(std::string_view name) {
  for (const auto& k : kNamedKeys)
    if (equal_ignoring_case(k.name, name)) return k.keysym;
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f') &&
      name.find_first_not_of("0123456789", 1) == std::string_view::npos && name.size() <= 3) {
    int n = std::atoi(std::string(name.substr(1)).c_str());
    // "F12" gives n = 12 and XK_F1 + 11, as the function keysyms are consecutive. "F0" fails the
    // range and goes on to the later forms.
    if (n >= 1 && n <= 35) return XK_F1 + static_cast<unsigned long>(n - 1);
  }
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9')
    return XK_KP_0 + static_cast<unsigned long>(name[6] - '0');
  if (auto cp = single_code_point(name)) {
    char32_t c = *cp;
    if (c >= 'A' && c <= 'Z') c += 32;  // a key, not a character: "V" is the V key
    // Printable ASCII and Latin-1 keysyms equal their code points ("é" is 0xe9); higher ones carry
    // the 0x01000000 flag, so "€" (U+20AC) becomes 0x010020AC. Control characters give none.
    if (c >= 0x20 && c <= 0x7e) return c;
    if (c >= 0xa0 && c <= 0xff) return c;
    if (c > 0xff && c <= 0x10ffff) return 0x01000000UL | c;
    return std::nullopt;
  }
  // Any other X keysym name ("Print", "XF86AudioPlay").
  KeySym sym = XStringToKeysym(std::string(name).c_str());
  if (sym != NoSymbol) return sym;
  return std::nullopt;
}

// Capitals are folded first, so 'V' and 'v' both give 9. The codes follow no numeric order (5 is
// 23, 6 is 22), so they have to be listed one by one.
std::uint16_t tap_key_code(unsigned long keysym) {
  if (keysym >= 'A' && keysym <= 'Z') keysym += 32;
  switch (keysym) {
    case XK_a: return 0;   case XK_s: return 1;   case XK_d: return 2;   case XK_f: return 3;
    case XK_h: return 4;   case XK_g: return 5;   case XK_z: return 6;   case XK_x: return 7;
    case XK_c: return 8;   case XK_v: return 9;   case XK_b: return 11;  case XK_q: return 12;
    case XK_w: return 13;  case XK_e: return 14;  case XK_r: return 15;  case XK_y: return 16;
    case XK_t: return 17;  case XK_1: return 18;  case XK_2: return 19;  case XK_3: return 20;
    case XK_4: return 21;  case XK_6: return 22;  case XK_5: return 23;  case XK_equal: return 24;
    case XK_9: return 25;  case XK_7: return 26;  case XK_minus: return 27; case XK_8: return 28;
    case XK_0: return 29;  case XK_bracketright: return 30;  case XK_o: return 31;
    case XK_u: return 32;  case XK_bracketleft: return 33;   case XK_i: return 34;
    case XK_p: return 35;  case XK_Return: return 36;        case XK_l: return 37;
    case XK_j: return 38;  case XK_apostrophe: return 39;    case XK_k: return 40;
    case XK_semicolon: return 41;  case XK_backslash: return 42;  case XK_comma: return 43;
    case XK_slash: return 44;  case XK_n: return 45;  case XK_m: return 46;
    // Shift+Tab usually arrives as XK_ISO_Left_Tab, yet it is the same key.
    case XK_period: return 47;  case XK_Tab: case XK_ISO_Left_Tab: return 48;
    case XK_space: return 49;  case XK_grave: return 50;  case XK_BackSpace: return 51;
    case XK_Escape: return 53;  case XK_Super_R: return 54;  case XK_Super_L: return 55;
    case XK_Shift_L: return 56;  case XK_Caps_Lock: return 57;  case XK_Alt_L: return 58;
    case XK_Control_L: return 59;  case XK_Shift_R: return 60;  case XK_Alt_R: return 61;
    case XK_Control_R: return 62;  case XK_KP_Enter: return 76;
    case XK_F5: return 96;  case XK_F6: return 97;  case XK_F7: return 98;  case XK_F3: return 99;
    case XK_F8: return 100;  case XK_F9: return 101;  case XK_F11: return 103;
    case XK_F10: return 109;  case XK_F12: return 111;  case XK_Home: return 115;
    case XK_Prior: return 116;  case XK_Delete: return 117;  case XK_F4: return 118;
    case XK_End: return 119;  case XK_F2: return 120;  case XK_Next: return 121;
    case XK_F1: return 122;  case XK_Left: return 123;  case XK_Right: return 124;
    case XK_Down: return 125;  case XK_Up: return 126;
    default: return 0xFFFF;
  }
}

// Reverses the character encoding of keysym_for_key(): 0x010020AC gives "€", and XK_KP_7 gives "7"
// by its distance from XK_KP_0. XK_Return matches no range and gives an empty string.
std::string keysym_text(unsigned long keysym) {
  char32_t cp = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
    cp = static_cast<char32_t>(keysym);
  else if ((keysym & 0xff000000UL) == 0x01000000UL)
    cp = static_cast<char32_t>(keysym & 0x00ffffffUL);
  else if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
    cp = static_cast<char32_t>('0' + (keysym - XK_KP_0));
  else if (keysym == XK_KP_Space)
    cp = ' ';
  else
    return {};
  // The flagged range can hold values that are not characters; surrogates and anything above
  // U+10FFFF have no valid UTF-8 form.
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {};
  std::string out;
  utf8::append(out, cp);
  return out;
}

}  // namespace wendro::platform::x11

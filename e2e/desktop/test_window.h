// An X11 text window owned by the test, standing in for the application the user dictates into:
// typed keys append their characters, Backspace removes one, Control+V and Shift+Insert ask the
// clipboard's owner for UTF-8 text and append it. It can also read the clipboard on its own, as any application
// would, and grab a key on the root window as another program holding a shortcut would.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool
#undef True
#undef False

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "e2e/desktop/x_session.h"

namespace wendro::desktop_testing {

constexpr unsigned long kNone = 0L;

// Asks the window manager to activate `w`, as a pager would (source indication 2).
inline void request_activation(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", 0);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  XSendEvent(d, DefaultRootWindow(d), 0, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// Windows of the session by WM_CLASS, and their activation through the window manager.
struct Windows {
  Display* d = XOpenDisplay(nullptr);
  ~Windows() { XCloseDisplay(d); }

  Window find_class(const std::string& cls, Window from = 0) {
    return find_window(d, from ? from : DefaultRootWindow(d), [&](Window w) {
      XClassHint hint{};
      if (!XGetClassHint(d, w, &hint)) return false;
      bool same = cls == (hint.res_class ? hint.res_class : "");
      XFree(hint.res_name);
      XFree(hint.res_class);
      XWindowAttributes a{};
      return same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    });
  }
  Window active() {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    Window w = 0;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", 0), 0, 1, 0,
                       XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) {
      if (items == 1) w = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return w;
  }
  bool activate(Window w) {
    return wait_until(
        [&] {
          if (active() == w) return true;
          request_activation(d, w);
          std::this_thread::sleep_for(200ms);
          return active() == w;
        },
        60s);
  }
};

class TestWindow {
 public:
  explicit TestWindow(std::string title = "Wendro Test Editor") : title_(std::move(title)) {
    XInitThreads();
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Window root = DefaultRootWindow(d_);
    win_ = XCreateSimpleWindow(d_, root, 100, 100, 400, 200, 1, BlackPixel(d_, 0),
                               WhitePixel(d_, 0));
    XSelectInput(d_, win_, KeyPressMask | PropertyChangeMask | FocusChangeMask | ExposureMask);
    XStoreName(d_, win_, title_.c_str());
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", 0);
    XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_NAME", 0), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title_.data()),
                    static_cast<int>(title_.size()));
    XClassHint hint{const_cast<char*>("wendro-test-editor"), const_cast<char*>("WendroTestEditor")};
    XSetClassHint(d_, win_, &hint);
    long pid = getpid();
    XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_PID", 0), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", 0);
    utf8_ = utf8;
    prop_ = XInternAtom(d_, "TEST_PASTE", 0);
    XMapRaised(d_, win_);
    XFlush(d_);
    thread_ = std::thread([this] { loop(); });
  }

  ~TestWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) {
      XDestroyWindow(d_, win_);
      XCloseDisplay(d_);
    }
  }

  bool ok() const { return d_ != nullptr; }
  unsigned long window() const { return win_; }

  // Asks the window manager to activate the window and waits until it has the focus.
  bool focus(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(x_);
        request_activation(d_, win_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (focused_) return true;
    }
    return false;
  }

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // How many Backspaces the window has taken.
  std::size_t backspaces() const {
    std::lock_guard lock(mutex_);
    return backspaces_;
  }
  bool wait_backspaces(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return backspaces_ >= n; });
  }
  void clear_text() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }
  bool wait_text(const std::string& want, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(want) != std::string::npos; });
  }

  // The clipboard's text as this window reads it (none: no owner, or it would not convert).
  std::optional<std::string> read_clipboard(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    {
      std::lock_guard lock(mutex_);
      read_.reset();
      reading_ = true;
    }
    request_paste(/*for_read=*/true);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !reading_; });
    reading_ = false;
    return read_;
  }

 private:
  void request_paste(bool) {
    std::lock_guard lock(x_);
    XConvertSelection(d_, clipboard_, utf8_, prop_, win_, CurrentTime);
    XFlush(d_);
  }

  void loop() {
    while (!stop_) {
      {
        std::lock_guard lock(x_);
        while (XPending(d_) > 0) {
          XEvent ev;
          XNextEvent(d_, &ev);
          handle(ev);
        }
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }

  void handle(XEvent& ev) {
    if (ev.type == FocusIn) focused_ = true;
    if (ev.type == FocusOut) focused_ = false;
    if (ev.type == KeyPress) {
      char buf[32];
      KeySym sym = 0;
      int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      const bool control_v = (ev.xkey.state & ControlMask) && (sym == XK_v || sym == XK_V);
      const bool shift_insert = (ev.xkey.state & ShiftMask) && sym == XK_Insert;
      if (control_v || shift_insert) {
        {
          std::lock_guard lock(mutex_);
          paste_pending_ = true;
        }
        XConvertSelection(d_, clipboard_, utf8_, prop_, win_, ev.xkey.time);
        return;
      }
      std::lock_guard lock(mutex_);
      if (sym == XK_BackSpace) {
        ++backspaces_;
        while (!text_.empty() && (static_cast<unsigned char>(text_.back()) & 0xc0) == 0x80)
          text_.pop_back();
        if (!text_.empty()) text_.pop_back();
      } else if (n > 0 && !(ev.xkey.state & ControlMask) && static_cast<unsigned char>(buf[0]) >= 0x20) {
        text_.append(buf, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
    if (ev.type == SelectionNotify) {
      std::optional<std::string> got;
      if (ev.xselection.property != kNone) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, win_, prop_, 0, 1 << 20, 1, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success && data) {
          got = std::string(reinterpret_cast<char*>(data), items);
          XFree(data);
        }
      }
      std::lock_guard lock(mutex_);
      if (paste_pending_) {
        paste_pending_ = false;
        if (got) text_ += *got;
      } else if (reading_) {
        read_ = got;
        reading_ = false;
      }
      changed_.notify_all();
    }
  }

  std::string title_;
  Display* d_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, prop_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> focused_{false};
  std::size_t backspaces_ = 0;
  std::mutex x_;  // guards the connection d_ (the event thread and the callers)
  mutable std::mutex mutex_;  // guards text_, backspaces_, read_, reading_ and paste_pending_
  std::condition_variable changed_;
  std::string text_;
  std::optional<std::string> read_;
  bool reading_ = false;
  bool paste_pending_ = false;
};

// Key presses as a user's keyboard makes them, through XTEST on a connection of the test's own.
class Keyboard {
 public:
  Keyboard() { d_ = XOpenDisplay(nullptr); }
  ~Keyboard() {
    if (d_) XCloseDisplay(d_);
  }
  void down(KeySym sym) { event(sym, true); }
  void up(KeySym sym) { event(sym, false); }
  void tap(KeySym sym) {
    down(sym);
    up(sym);
  }
  // Holds the other client's grab of a key combination on the root window (a program that owns
  // the shortcut already).
  bool grab(KeySym sym, unsigned int modifiers) {
    XGrabKey(d_, XKeysymToKeycode(d_, sym), modifiers, DefaultRootWindow(d_), 0, GrabModeAsync,
             GrabModeAsync);
    XSync(d_, 0);
    return true;
  }
  Display* display() const { return d_; }

 private:
  void event(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? 1 : 0, CurrentTime);
    XSync(d_, 0);
  }
  Display* d_ = nullptr;
};

// A keycode the keyboard map leaves empty, given `sym` (a dead key the default map of Xvfb lacks);
// 0 when there is none. Programs that start afterwards see it in their map.
inline unsigned int map_spare_key(Display* d, KeySym sym) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  unsigned int spare = 0;
  for (int code = max; code >= min && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - min) * per + i] == 0;
    if (empty) spare = static_cast<unsigned int>(code);
  }
  XFree(map);
  if (!spare) return 0;
  XChangeKeyboardMapping(d, static_cast<int>(spare), 1, &sym, 1);
  XSync(d, 0);
  return spare;
}

// A press and release of a keycode as such (the connection's cached map may be older).
inline void tap_keycode(Display* d, unsigned int code) {
  XTestFakeKeyEvent(d, code, 1, CurrentTime);
  XTestFakeKeyEvent(d, code, 0, CurrentTime);
  XSync(d, 0);
}

// Types lower-case ASCII letters, digits, space, '/', '.' and ',' key by key.
inline void type_text(Keyboard& kb, const std::string& text) {
  for (char c : text) {
    KeySym sym = c == ' ' ? XK_space : c == '/' ? XK_slash : c == '.' ? XK_period
               : c == ',' ? XK_comma : static_cast<KeySym>(static_cast<unsigned char>(c));
    kb.tap(sym);
  }
}

}  // namespace wendro::desktop_testing

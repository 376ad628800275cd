#include "platform/linux/x11_keyboard_tap_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#undef Status

namespace wendro::platform {

struct X11KeyboardTap::Tap {
  TapEventKind kind;
  TapCallback callback;
  std::function<void()> on_running;
  Display* control = nullptr;  // asks for the context and ends it
  Display* data = nullptr;     // the recorded events arrive here
  XRecordContext context = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  bool started = false;
  std::uint64_t flags = 0;  // the modifiers held, as the tap's users know them
};

namespace {

std::uint64_t flag_of(KeySym sym) {
  switch (sym) {
    case XK_Shift_L: case XK_Shift_R: return kFlagShift;
    case XK_Control_L: case XK_Control_R: return kFlagControl;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return kFlagAlt;
    case XK_Super_L: case XK_Super_R: return kFlagCommand;
    default: return 0;
  }
}

std::uint64_t flags_of_state(unsigned int state) {
  std::uint64_t f = 0;
  if (state & ShiftMask) f |= kFlagShift;
  if (state & ControlMask) f |= kFlagControl;
  if (state & Mod1Mask) f |= kFlagAlt;
  if (state & Mod4Mask) f |= kFlagCommand;
  return f;
}

void on_recorded(XPointer closure, XRecordInterceptData* record) {
  auto* tap = reinterpret_cast<X11KeyboardTap::Tap*>(closure);
  if (record->category == XRecordStartOfData) {
    if (!tap->started && tap->on_running) tap->on_running();
    tap->started = true;
  }
  if (record->category != XRecordFromServer || record->data_len < 8 || tap->stop.load()) {
    XRecordFreeData(record);
    return;
  }
  const auto* ev = reinterpret_cast<const xEvent*>(record->data);
  int type = ev->u.u.type & 0x7f;
  unsigned int keycode = ev->u.u.detail;
  unsigned int state = ev->u.keyButtonPointer.state;  // the modifiers before this event
  XRecordFreeData(record);
  if (type != KeyPress && type != KeyRelease) return;

  KeySym base = XkbKeycodeToKeysym(tap->control, static_cast<KeyCode>(keycode), 0, 0);
  std::uint64_t flag = flag_of(base);
  if (flag) {
    std::uint64_t before = flags_of_state(state);
    std::uint64_t now = type == KeyPress ? (before | flag) : (before & ~flag);
    tap->flags = now;
    if (tap->kind == TapEventKind::FlagsChanged) tap->callback(flags_changed(now));
    return;
  }
  if (type != KeyPress || tap->kind != TapEventKind::KeyDown) return;

  // The keysym the key types with these modifiers, with the layout's own rules (Shift, Caps Lock,
  // Num Lock, AltGr levels).
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = tap->control;
  key.keycode = keycode;
  key.state = state;
  char buf[16];
  KeySym typed = NoSymbol;
  XLookupString(&key, buf, sizeof buf, &typed, nullptr);
  TapEvent e;
  e.kind = TapEventKind::KeyDown;
  e.flags = flags_of_state(state);
  e.key_code = x11::tap_key_code(base);
  e.text = x11::keysym_text(typed);
  tap->callback(e);
}

}  // namespace

X11KeyboardTap::~X11KeyboardTap() { stop_all(); }

Status X11KeyboardTap::run(TapEventKind kind, TapCallback callback,
                           std::function<void()> on_running) {
  Tap tap;
  tap.kind = kind;
  tap.callback = std::move(callback);
  tap.on_running = std::move(on_running);
  auto control = x11::open_display();
  if (!control) return Error{control.error()};
  tap.control = *control;
  auto fail = [&](std::string why) {
    x11::close_display(tap.control);
    if (tap.data) x11::close_display(tap.data);
    return err(std::move(why));
  };
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(tap.control, &major, &minor))
    return fail("keyboard taps need the X server's RECORD extension, which it does not offer");
  auto data = x11::open_display();
  if (!data) return fail(data.error());
  tap.data = *data;

  XRecordClientSpec clients = XRecordAllClients;
  XRecordRange* range = XRecordAllocRange();
  if (!range) return fail("cannot allocate a record range");
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  tap.context = XRecordCreateContext(tap.control, 0, &clients, 1, &range, 1);
  XFree(range);
  if (!tap.context) return fail("the X server refused to record the keyboard");
  XSync(tap.control, False);
  if (pipe2(tap.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XRecordFreeContext(tap.control, tap.context);
    return fail(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
  }
  if (!XRecordEnableContextAsync(tap.data, tap.context, on_recorded,
                                 reinterpret_cast<XPointer>(&tap))) {
    XRecordFreeContext(tap.control, tap.context);
    ::close(tap.wake[0]);
    ::close(tap.wake[1]);
    return fail("the X server refused to record the keyboard");
  }
  {
    std::lock_guard lock(mutex_);
    taps_.insert(&tap);
  }
  while (!tap.stop.load()) {
    XRecordProcessReplies(tap.data);
    pollfd fds[2] = {{ConnectionNumber(tap.data), POLLIN, 0}, {tap.wake[0], POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the server went away
  }
  {
    std::lock_guard lock(mutex_);
    taps_.erase(&tap);
  }
  XRecordDisableContext(tap.control, tap.context);
  XSync(tap.control, False);
  XRecordFreeContext(tap.control, tap.context);
  XSync(tap.control, False);
  x11::close_display(tap.data);
  x11::close_display(tap.control);
  ::close(tap.wake[0]);
  ::close(tap.wake[1]);
  return {};
}

void X11KeyboardTap::stop_all() {
  std::lock_guard lock(mutex_);
  for (Tap* t : taps_) {
    t->stop.store(true);
    char c = 1;
    (void)!::write(t->wake[1], &c, 1);
  }
}

}  // namespace wendro::platform

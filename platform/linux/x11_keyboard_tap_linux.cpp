#include "platform/linux/x11_keyboard_tap_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fmt/format.h>
#include <xkbcommon/xkbcommon-compose.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#undef Status

namespace wendro::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An announced synthetic press that has not come back this long was never delivered (a refused
// event); keeping it would mark a later press of the user's as ours.
constexpr auto kSyntheticLifetime = std::chrono::seconds(5);

struct SyntheticPress {
  unsigned int keycode;
  SteadyClock::time_point sent;
};

// Dead keys and compose sequences, with the compose table of the user's locale.
struct Composer {
  xkb_context* context = nullptr;
  xkb_compose_table* table = nullptr;
  xkb_compose_state* state = nullptr;

  Composer() {
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return;
    // The locale of the characters typed, as the input method chooses it.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) {
        locale = v;
        break;
      }
    }
    if (locale)
      table = xkb_compose_table_new_from_locale(context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    // A locale without a table of its own composes as the C locale does.
    if (!table)
      table = xkb_compose_table_new_from_locale(context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (table) state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
  }
  ~Composer() {
    if (state) xkb_compose_state_unref(state);
    if (table) xkb_compose_table_unref(table);
    if (context) xkb_context_unref(context);
  }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;
};

}  // namespace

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
  Composer composer;
  std::deque<SyntheticPress> synthetic;  // guarded by g_synthetic_mutex
};

namespace {

std::mutex g_synthetic_mutex;  // guards g_key_taps and the `synthetic` list of each of them
std::set<X11KeyboardTap::Tap*> g_key_taps;  // the running key-down taps

// True when `keycode` was announced by our key synthesis; takes the announcement.
bool take_synthetic(X11KeyboardTap::Tap* tap, unsigned int keycode) {
  std::lock_guard lock(g_synthetic_mutex);
  auto now = SteadyClock::now();
  while (!tap->synthetic.empty() && now - tap->synthetic.front().sent > kSyntheticLifetime)
    tap->synthetic.pop_front();
  for (auto it = tap->synthetic.begin(); it != tap->synthetic.end(); ++it) {
    if (it->keycode == keycode) {
      tap->synthetic.erase(it);
      return true;
    }
  }
  return false;
}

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

bool is_modifier_keysym(KeySym sym) {
  return IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level5_Shift ||
         sym == XK_Mode_switch;
}

// Runs the typed keysym through the compose state: the text the key types, and whether it took
// part in a compose sequence (then it is a character key whatever key it is: a Space after a
// dead acute types "´", not a space).
std::string compose(X11KeyboardTap::Tap* tap, KeySym typed, bool* in_sequence) {
  *in_sequence = false;
  xkb_compose_state* state = tap->composer.state;
  if (!state || typed == NoSymbol || is_modifier_keysym(typed)) return x11::keysym_text(typed);
  if (xkb_compose_state_feed(state, static_cast<xkb_keysym_t>(typed)) == XKB_COMPOSE_FEED_IGNORED)
    return x11::keysym_text(typed);
  switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSING:
      *in_sequence = true;
      return {};  // a dead key types nothing yet
    case XKB_COMPOSE_COMPOSED: {
      *in_sequence = true;
      char buf[64];
      int n = xkb_compose_state_get_utf8(state, buf, sizeof buf);
      xkb_keysym_t sym = xkb_compose_state_get_one_sym(state);
      xkb_compose_state_reset(state);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
      return x11::keysym_text(sym);
    }
    case XKB_COMPOSE_CANCELLED:
      // A key that does not continue the sequence is swallowed with it, as the input method does.
      xkb_compose_state_reset(state);
      *in_sequence = true;
      return {};
    case XKB_COMPOSE_NOTHING:
    default:
      return x11::keysym_text(typed);
  }
}

void on_key(X11KeyboardTap::Tap* tap, int type, unsigned int keycode, unsigned int state) {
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
  TapEvent e;
  e.kind = TapEventKind::KeyDown;
  e.synthetic = take_synthetic(tap, keycode);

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
  e.flags = flags_of_state(state);
  e.key_code = x11::tap_key_code(base);
  // Our own keys never enter the user's compose sequence: a paste's Control+V between a dead key
  // and its letter is not the user's.
  bool in_sequence = false;
  if (e.synthetic || (state & (ControlMask | Mod1Mask | Mod4Mask)))
    e.text = x11::keysym_text(typed);
  else
    e.text = compose(tap, typed, &in_sequence);
  if (in_sequence) e.key_code = 0xFFFF;
  tap->callback(e);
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
  unsigned int detail = ev->u.u.detail;
  unsigned int state = ev->u.keyButtonPointer.state;  // the modifiers before this event
  XRecordFreeData(record);
  if (type == KeyPress || type == KeyRelease) {
    on_key(tap, type, detail, state);
  } else if (type == ButtonPress && tap->kind == TapEventKind::KeyDown &&
             (detail < 4 || detail > 7)) {
    // Buttons 4 to 7 are the wheel: scrolling does not move the caret.
    TapEvent e;
    e.kind = TapEventKind::MouseDown;
    e.flags = flags_of_state(state);
    tap->callback(e);
  }
}

// Opens the tap's two connections and starts recording the keyboard and the mouse buttons into
// `on_recorded`. A failure leaves what was opened in `tap` for the caller to close.
Status start_recording(X11KeyboardTap::Tap& tap) {
  auto control = x11::open_display();
  if (!control) return err(control.error());
  tap.control = *control;
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(tap.control, &major, &minor))
    return err("keyboard taps need the X server's RECORD extension, which it does not offer");
  auto data = x11::open_display();
  if (!data) return err(data.error());
  tap.data = *data;

  XRecordClientSpec clients = XRecordAllClients;
  XRecordRange* range = XRecordAllocRange();
  if (!range) return err("cannot allocate a record range");
  range->device_events.first = KeyPress;
  range->device_events.last = ButtonPress;  // KeyPress, KeyRelease, ButtonPress
  tap.context = XRecordCreateContext(tap.control, 0, &clients, 1, &range, 1);
  XFree(range);
  if (!tap.context) return err("the X server refused to record the keyboard");
  XSync(tap.control, False);
  if (!XRecordEnableContextAsync(tap.data, tap.context, on_recorded,
                                 reinterpret_cast<XPointer>(&tap))) {
    XRecordFreeContext(tap.control, tap.context);
    return err("the X server refused to record the keyboard");
  }
  return {};
}

// Delivers the recorded events until the tap is stopped or the server goes away.
void pump_recorded(X11KeyboardTap::Tap& tap) {
  while (!tap.stop.load()) {
    XRecordProcessReplies(tap.data);
    // A new keyboard layout reaches the control connection's key tables.
    while (XPending(tap.control) > 0) {
      XEvent ev;
      XNextEvent(tap.control, &ev);
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    }
    pollfd fds[3] = {{ConnectionNumber(tap.data), POLLIN, 0},
                     {tap.wake[0], POLLIN, 0},
                     {ConnectionNumber(tap.control), POLLIN, 0}};
    if (::poll(fds, 3, 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the server went away
  }
}

void stop_recording(X11KeyboardTap::Tap& tap) {
  XRecordDisableContext(tap.control, tap.context);
  XSync(tap.control, False);
  XRecordFreeContext(tap.control, tap.context);
  XSync(tap.control, False);
  x11::close_display(tap.data);
  x11::close_display(tap.control);
}

// A key-down tap is told which presses our own key synthesis sends.
void list_key_tap(X11KeyboardTap::Tap& tap, bool listed) {
  if (tap.kind != TapEventKind::KeyDown) return;
  std::lock_guard lock(g_synthetic_mutex);
  if (listed)
    g_key_taps.insert(&tap);
  else
    g_key_taps.erase(&tap);
}

}  // namespace

void x11::note_synthetic_press(unsigned int keycode) {
  std::lock_guard lock(g_synthetic_mutex);
  auto now = SteadyClock::now();
  for (auto* tap : g_key_taps) tap->synthetic.push_back({keycode, now});
}

X11KeyboardTap::~X11KeyboardTap() { stop_all(); }

Status X11KeyboardTap::run(TapEventKind kind, TapCallback callback,
                           std::function<void()> on_running) {
  Tap tap;
  tap.kind = kind;
  tap.callback = std::move(callback);
  tap.on_running = std::move(on_running);
  if (pipe2(tap.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return err(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
  // Known to stop_all from here on, so a stop that comes while the tap is being set up ends it.
  {
    std::lock_guard lock(mutex_);
    taps_.insert(&tap);
  }
  auto leave = [&] {
    ::close(tap.wake[0]);
    ::close(tap.wake[1]);
    std::lock_guard lock(mutex_);
    taps_.erase(&tap);
    ended_.notify_all();  // nothing of `this` is used after this line
  };
  if (Status started = start_recording(tap); !started) {
    if (tap.control) x11::close_display(tap.control);
    if (tap.data) x11::close_display(tap.data);
    leave();
    return started;
  }
  list_key_tap(tap, true);
  pump_recorded(tap);
  list_key_tap(tap, false);
  stop_recording(tap);
  leave();
  return {};
}

void X11KeyboardTap::stop_all() {
  std::unique_lock lock(mutex_);
  for (Tap* t : taps_) {
    t->stop.store(true);
    char c = 1;
    (void)!::write(t->wake[1], &c, 1);
  }
  // A loop in the middle of a callback ends once the callback returns; one that does not within
  // the bound is left (the process is ending) rather than waited for forever.
  ended_.wait_for(lock, stop_timeout, [&] { return taps_.empty(); });
}

}  // namespace wendro::platform

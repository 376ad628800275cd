#include "platform/linux/x11_shortcuts_linux.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "base/log.h"
#include "base/utf8.h"

namespace wendro::platform {
namespace {

constexpr const char* kTarget = "wendro_platform::shortcuts";

// The modifier bit a keysym is mapped to on this server (Num Lock is Mod2 on most, not all).
unsigned int modifier_of(Display* d, KeySym sym) {
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  unsigned int mask = 0;
  for (int m = 0; m < 8 && !mask; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == code) {
        mask = 1u << m;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

Result<X11GlobalShortcuts::Key> X11GlobalShortcuts::parse(std::string_view text) {
  Key key;
  auto parts = parse_accelerator(text, [&](std::string_view name) -> std::optional<std::string> {
    // X11 has no Fn/Globe key: its name is no key here, whatever a keysym table might make of it.
    const std::string lower = utf8::to_lower(name);
    auto sym = lower == "fn" || lower == "globe" ? std::nullopt : x11::keysym_for_key(name);
    if (!sym) return fmt::format("unknown key \"{}\"", name);
    key.keysym = *sym;
    return std::nullopt;
  });
  if (!parts) return Error{parts.error()};
  if (parts->ctrl || parts->command) key.modifiers |= ControlMask;
  if (parts->alt) key.modifiers |= Mod1Mask;
  if (parts->shift) key.modifiers |= ShiftMask;
  if (parts->super) key.modifiers |= Mod4Mask;
  return key;
}

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(Post post) {
  // The thread starts before the object exists; events before that are none of ours.
  auto self = std::make_shared<std::atomic<X11GlobalShortcuts*>>(nullptr);
  auto thread = x11::EventThread::start([self](void* ev) {
    if (auto* s = self->load()) s->on_event(ev);
  });
  if (!thread) return Error{thread.error()};
  std::unique_ptr<X11GlobalShortcuts> made(
      new X11GlobalShortcuts(std::move(*thread), std::move(post)));
  self->store(made.get());
  return made;
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<x11::EventThread> thread, Post post)
    : post_(std::move(post)), thread_(std::move(thread)) {
  thread_->run([this] {
    Display* d = thread_->display();
    // Without this the server sends a release before every repeated press of a held key.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    if (!supported) log::warn(kTarget, "The X server cannot report key repeat: a held shortcut repeats its press and release");
    num_lock_ = modifier_of(d, XK_Num_Lock);
    scroll_lock_ = modifier_of(d, XK_Scroll_Lock);
    XSelectInput(d, DefaultRootWindow(d), KeyPressMask | KeyReleaseMask);
    // A new layout (setxkbmap, a desktop's layout switcher) or a switch between the layouts of
    // one keymap moves letters to other keys.
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(d, &opcode, &event, &error, &major, &minor)) {
      xkb_event_ = event;
      XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
      XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                            XkbGroupStateMask);
      XkbStateRec state{};
      if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group_ = state.group;
    }
  });
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  (void)unregister_all();
  thread_.reset();  // stops the thread before the bindings go
}

std::vector<unsigned int> X11GlobalShortcuts::lock_combinations() const {
  std::vector<unsigned int> locks{0};
  for (unsigned int bit : {static_cast<unsigned int>(LockMask), num_lock_, scroll_lock_}) {
    if (!bit) continue;
    std::size_t n = locks.size();
    for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
  }
  return locks;
}

void X11GlobalShortcuts::ungrab(const Binding& b, unsigned int modifiers) {
  Display* d = thread_->display();
  for (unsigned int locks : lock_combinations())
    XUngrabKey(d, static_cast<int>(b.keycode), modifiers | locks, DefaultRootWindow(d));
}

int X11GlobalShortcuts::grab(unsigned int keycode, unsigned int modifiers) {
  Display* d = thread_->display();
  x11::ErrorTrap trap(d);
  for (unsigned int locks : lock_combinations())
    XGrabKey(d, static_cast<int>(keycode), modifiers | locks, DefaultRootWindow(d), False,
             GrabModeAsync, GrabModeAsync);
  int e = trap.take();
  if (e) {
    // Another client holds the key with some of these modifiers: give back what was taken.
    for (unsigned int locks : lock_combinations())
      XUngrabKey(d, static_cast<int>(keycode), modifiers | locks, DefaultRootWindow(d));
    XSync(d, False);
  }
  return e;
}

unsigned int X11GlobalShortcuts::keycode_for(unsigned long keysym) const {
  Display* d = thread_->display();
  XkbDescPtr xkb = xkb_event_ < 0 ? nullptr : XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!xkb) return XKeysymToKeycode(d, keysym);
  unsigned int found = 0;
  // The unshifted level first: "Alt+T" is the key that types t, "Alt+Shift+1" the key of 1.
  for (int level = 0; level < 2 && !found; ++level)
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
      int groups = XkbKeyNumGroups(xkb, code);
      if (groups < 1) continue;
      // A key with fewer groups than the keymap types its first group's symbols in the others.
      int group = group_ < groups ? group_ : 0;
      if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), group, level) == keysym)
        found = static_cast<unsigned int>(code);
    }
  XkbFreeKeyboard(xkb, 0, True);
  return found ? found : XKeysymToKeycode(d, keysym);
}

void X11GlobalShortcuts::follow_layout() {
  std::lock_guard lock(mutex_);
  for (auto& [key, b] : bindings_) {
    unsigned int code = keycode_for(key.keysym);
    if (!code || code == b.keycode) continue;
    ungrab(b, key.modifiers);
    if (int e = grab(code, key.modifiers)) {
      log::warn(kTarget, "Shortcut {} cannot follow the keyboard layout: {}", b.text,
                e == BadAccess ? "its new key is taken by another application"
                               : fmt::format("X error {}", e));
      // Left on the key it had, which may still be free to this program alone.
      (void)grab(b.keycode, key.modifiers);
      continue;
    }
    log::info(kTarget, "Shortcut {} follows the keyboard layout to key {}", b.text, code);
    b.keycode = code;
  }
  XSync(thread_->display(), False);
}

Status X11GlobalShortcuts::unregister_all() {
  std::map<Key, Binding> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(bindings_);
    for (const auto& [key, b] : old)
      if (b.down) released_later_.push_back(b);
  }
  thread_->run([&] {
    for (const auto& [key, b] : old) ungrab(b, key.modifiers);
    XSync(thread_->display(), False);
  });
  return {};
}

Status X11GlobalShortcuts::register_shortcut(std::string_view accelerator,
                                             ShortcutHandler handler) {
  auto key = parse(accelerator);
  if (!key) return Error{key.error()};
  {
    std::lock_guard lock(mutex_);
    if (bindings_.count(*key)) return err(fmt::format("{} is already registered", accelerator));
  }
  Status result;
  thread_->run([&] {
    unsigned int code = keycode_for(key->keysym);
    if (!code) {
      result = err(fmt::format("Couldn't register shortcut \"{}\": the keyboard has no such key",
                               accelerator));
      return;
    }
    Binding b{std::string(accelerator), code, std::move(handler), false};
    if (int e = grab(code, key->modifiers)) {
      result = err(e == BadAccess
                       ? fmt::format("{} is already taken by another application", accelerator)
                       : fmt::format("Couldn't register shortcut \"{}\": X error {}", accelerator, e));
      return;
    }
    std::lock_guard lock(mutex_);
    bindings_[*key] = std::move(b);
  });
  return result;
}

bool X11GlobalShortcuts::is_registered(std::string_view accelerator) const {
  auto key = parse(accelerator);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  return bindings_.count(*key) > 0;
}

void X11GlobalShortcuts::on_event(void* xevent) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type == MappingNotify) {
    XRefreshKeyboardMapping(&ev->xmapping);
    if (ev->xmapping.request == MappingKeyboard) follow_layout();
    return;
  }
  if (xkb_event_ >= 0 && ev->type == xkb_event_) {
    const auto* xkb = reinterpret_cast<const XkbEvent*>(ev);
    if (xkb->any.xkb_type == XkbStateNotify) {
      if (!(xkb->state.changed & XkbGroupStateMask) || xkb->state.group == group_) return;
      group_ = xkb->state.group;
    } else if (xkb->any.xkb_type != XkbNewKeyboardNotify && xkb->any.xkb_type != XkbMapNotify) {
      return;
    }
    follow_layout();
    return;
  }
  if (ev->type != KeyPress && ev->type != KeyRelease) return;
  const XKeyEvent& k = ev->xkey;
  unsigned int relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
  ShortcutHandler handler;
  ShortcutState state;
  {
    std::lock_guard lock(mutex_);
    Binding* hit = nullptr;
    if (ev->type == KeyPress) {
      for (auto& [key, b] : bindings_)
        if (b.keycode == k.keycode && key.modifiers == (k.state & relevant)) hit = &b;
      if (!hit || hit->down) return;  // a repeat of a held shortcut
      hit->down = true;
      state = ShortcutState::Pressed;
    } else {
      // The key may come up after its modifiers: the release is matched by the key alone.
      for (auto& [key, b] : bindings_)
        if (b.keycode == k.keycode && b.down) hit = &b;
      state = ShortcutState::Released;
      if (!hit) {
        // Registered anew while held (the pages register every shortcut again as they load).
        auto old = std::find_if(released_later_.begin(), released_later_.end(),
                                [&](const Binding& b) { return b.keycode == k.keycode; });
        if (old == released_later_.end()) return;
        handler = std::move(old->handler);
        released_later_.erase(old);
        post_([handler = std::move(handler), state] { handler(state); });
        return;
      }
      hit->down = false;
    }
    handler = hit->handler;
  }
  post_([handler = std::move(handler), state] { handler(state); });
}

}  // namespace wendro::platform

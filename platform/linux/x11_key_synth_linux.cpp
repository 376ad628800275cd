#include "platform/linux/x11_key_synth_linux.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_keyboard_tap_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace wendro::platform {
namespace {

// The modifier names of our key strokes and the key that stands for each.
std::optional<KeySym> modifier_keysym(const std::string& name) {
  if (name == "Cmd" || name == "Command" || name == "Ctrl" || name == "Control")
    return XK_Control_L;
  if (name == "Alt" || name == "Option") return XK_Alt_L;
  if (name == "Shift") return XK_Shift_L;
  if (name == "Super" || name == "Meta") return XK_Super_L;
  return std::nullopt;
}

// X11's own paste key: GTK, Qt, Chromium, Firefox, LibreOffice, Swing and emacs paste the
// clipboard with it, the xterm family and gvim the PRIMARY selection, which a paste owns too.
// Control+V is no paste key everywhere: gvim's insert mode takes the next key literally with it,
// emacs scrolls.
const KeyStroke kShiftInsert{"Insert", {"Shift"}};

// Terminals that paste the clipboard with Control+Shift+V (their Shift+Insert pastes PRIMARY or
// a selection of their own), by the instance or class part of their WM_CLASS, in any letter case.
constexpr std::string_view kControlShiftVTerminals[] = {
    "kitty", "alacritty", "sakura", "xfce4-terminal", "gnome-terminal", "gnome-terminal-server",
    "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "konsole", "yakuake",
    "terminology", "wezterm", "org.wezfurlong.wezterm", "foot", "guake", "tilda", "kgx",
    "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "cool-retro-term", "deepin-terminal",
    "termite", "roxterm", "lxqt-terminal", "tabby", "hyper", "contour", "ghostty",
    "com.mitchellh.ghostty"};

bool listed(std::string_view name, const auto& list) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view n) { return x11::equal_ignoring_case(n, name); });
}

// The WM_CLASS of `w` or of the nearest ancestor that has one (a toolkit may give the focus to a
// child window of its top-level window).
std::optional<std::pair<std::string, std::string>> window_class(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  for (int depth = 0; w && w != root && depth < 32; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                              hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return out;
    }
    Window parent = 0, r = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    w = parent;
  }
  return std::nullopt;
}

// An XTEST device carries the server's "XTEST Device" property; a server without it names them so.
bool is_xtest_device(Display* d, const XIDeviceInfo& device) {
  if (Atom prop = XInternAtom(d, "XTEST Device", True); prop != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(d, device.deviceid, prop, 0, 1, False, AnyPropertyType, &type, &format,
                      &items, &after, &data) == Success && data) {
      bool yes = items > 0 && data[0] != 0;
      XFree(data);
      return yes;
    }
    return false;
  }
  return std::string_view(device.name).find("XTEST") != std::string_view::npos;
}

}  // namespace

KeyStroke paste_chord_for_window_class(std::string_view instance, std::string_view window_class) {
  const std::string_view names[] = {instance, window_class};
  for (const auto& n : names)
    if (listed(n, kControlShiftVTerminals)) return KeyStroke{"V", {"Ctrl", "Shift"}};
  return kShiftInsert;
}

Result<std::unique_ptr<X11KeySynth>> X11KeySynth::open() {
  auto d = x11::open_display();
  if (!d) return Error{d.error()};
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(*d, &event, &error, &major, &minor)) {
    x11::close_display(*d);
    return err("key synthesis needs the X server's XTEST extension, which it does not offer");
  }
  std::unique_ptr<X11KeySynth> synth(new X11KeySynth(*d));
  int opcode = 0;
  if (XQueryExtension(*d, "XInputExtension", &opcode, &event, &error)) {
    int xi_major = 2, xi_minor = 0;
    if (XIQueryVersion(*d, &xi_major, &xi_minor) == Success) synth->xi_opcode_ = opcode;
  }
  return synth;
}

X11KeySynth::~X11KeySynth() {
  std::lock_guard lock(mutex_);
  for (int id : grabbed_) XIUngrabDevice(display_, id, CurrentTime);
  // A modifier left down would stay down for the whole desktop.
  for (unsigned int code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
  x11::close_display(display_);
}

Result<unsigned int> X11KeySynth::keycode(const std::string& key) const {
  auto sym = modifier_keysym(key);
  if (!sym) sym = x11::keysym_for_key(key);
  if (!sym) return err(fmt::format("Key synthesis: unknown key \"{}\"", key));
  KeyCode code = XKeysymToKeycode(display_, *sym);
  if (!code) return err(fmt::format("Key synthesis: the keyboard has no key \"{}\"", key));
  return static_cast<unsigned int>(code);
}

Status X11KeySynth::post(unsigned int code, bool down) {
  // Announced before it is sent, so the keyboard taps know it for ours however soon it comes back.
  if (down && !IsModifierKey(XkbKeycodeToKeysym(display_, code, 0, 0)))
    x11::note_synthetic_press(code);
  if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime))
    return err("Key synthesis: the X server refused the key event");
  return {};
}

Status X11KeySynth::send(const KeyStroke& stroke) {
  std::lock_guard lock(mutex_);
  std::vector<unsigned int> mods;
  for (const auto& m : stroke.modifiers) {
    auto sym = modifier_keysym(m);
    if (!sym) return err(fmt::format("Key synthesis: unknown modifier \"{}\"", m));
    auto code = keycode(m);
    if (!code) return Error{code.error()};
    mods.push_back(*code);
  }
  auto code = keycode(stroke.key);
  if (!code) return Error{code.error()};
  Status s;
  for (unsigned int m : mods)
    if (s) s = post(m, true);
  if (s) s = post(*code, true);
  if (s) s = post(*code, false);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) (void)post(*it, false);
  XSync(display_, False);
  return s;
}

Status X11KeySynth::key_down(const std::string& key) { return modifier_edge(key, true); }

Status X11KeySynth::key_up(const std::string& key) { return modifier_edge(key, false); }

Status X11KeySynth::modifier_edge(const std::string& key, bool down) {
  if (!modifier_keysym(key)) return err(fmt::format("Key synthesis: \"{}\" is not a modifier", key));
  std::lock_guard lock(mutex_);
  auto code = keycode(key);
  if (!code) return Error{code.error()};
  Status s = post(*code, down);
  if (down && s) held_.insert(*code);
  if (!down) held_.erase(*code);
  XSync(display_, False);
  return s;
}

Status X11KeySynth::click(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto code = keycode(key);
  if (!code) return Error{code.error()};
  Status s = post(*code, true);
  if (s) s = post(*code, false);
  XSync(display_, False);
  return s;
}

}  // namespace wendro::platform

namespace wendro::platform {

KeyStroke X11KeySynth::paste_chord() {
  std::lock_guard lock(mutex_);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  std::optional<std::pair<std::string, std::string>> cls;
  if (focus > PointerRoot) cls = window_class(display_, focus);
  // The focus on the root or on a window without a class: the window manager's active window.
  if (!cls)
    if (Window active = x11::active_window(display_)) cls = window_class(display_, active);
  if (!cls) return kShiftInsert;
  return paste_chord_for_window_class(cls->first, cls->second);
}

}  // namespace wendro::platform

namespace wendro::platform {

Status X11KeySynth::hold_typed_keys() {
  std::lock_guard lock(mutex_);
  if (xi_opcode_ < 0) return err("holding typed keys needs the X server's XInput 2 extension");
  if (!grabbed_.empty()) return {};
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &n);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  for (int i = 0; i < n; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use != XISlaveKeyboard || !device.enabled || is_xtest_device(display_, device))
      continue;
    XIEventMask mask{device.deviceid, static_cast<int>(sizeof bits), bits};
    // A grabbed keyboard is detached from the core keyboard while the grab lasts.
    if (XIGrabDevice(display_, device.deviceid, DefaultRootWindow(display_), CurrentTime, None,
                     GrabModeAsync, GrabModeAsync, False, &mask) == GrabSuccess)
      grabbed_.push_back(device.deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  XSync(display_, False);
  if (grabbed_.empty()) return err("no keyboard could be held (another program holds it)");
  return {};
}

bool X11KeySynth::replay_held_keys() {
  XSync(display_, False);
  bool any = false;
  while (XPending(display_) > 0) {
    XEvent ev;
    XNextEvent(display_, &ev);
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ ||
        !XGetEventData(display_, cookie))
      continue;
    if (cookie->evtype == XI_KeyPress || cookie->evtype == XI_KeyRelease) {
      const auto* key = static_cast<const XIDeviceEvent*>(cookie->data);
      const bool press = cookie->evtype == XI_KeyPress;
      const auto code = static_cast<unsigned int>(key->detail);
      // The repeats of a key held since before the hold were never typed.
      if (!(press && (key->flags & XIKeyRepeat))) {
        // Not announced as ours: the keyboard taps take them for the user's, which they are.
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        if (press) replayed_down_.insert(code);
        else replayed_down_.erase(code);
        any = true;
      }
    }
    XFreeEventData(display_, cookie);
  }
  XSync(display_, False);
  return any;
}

void X11KeySynth::release_typed_keys() {
  std::lock_guard lock(mutex_);
  if (grabbed_.empty()) return;
  // Sent on while the keyboards are still held, so that no key typed now overtakes them.
  while (replay_held_keys()) {
  }
  for (int id : grabbed_) XIUngrabDevice(display_, id, CurrentTime);
  grabbed_.clear();
  replay_held_keys();  // typed just before the grab ended
  // A key still held goes on from the user's own keyboard; ours must not stay down with it.
  for (unsigned int code : replayed_down_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  replayed_down_.clear();
  XSync(display_, False);
}

}  // namespace wendro::platform

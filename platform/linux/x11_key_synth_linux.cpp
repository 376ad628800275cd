#include "platform/linux/x11_key_synth_linux.h"

#include <vector>

#include <fmt/format.h>

#include <X11/Xlib.h>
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

}  // namespace

Result<std::unique_ptr<X11KeySynth>> X11KeySynth::open() {
  auto d = x11::open_display();
  if (!d) return Error{d.error()};
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(*d, &event, &error, &major, &minor)) {
    x11::close_display(*d);
    return err("key synthesis needs the X server's XTEST extension, which it does not offer");
  }
  return std::unique_ptr<X11KeySynth>(new X11KeySynth(*d));
}

X11KeySynth::~X11KeySynth() {
  std::lock_guard lock(mutex_);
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

Status X11KeySynth::key_down(const std::string& key) {
  if (!modifier_keysym(key)) return err(fmt::format("Key synthesis: \"{}\" is not a modifier", key));
  std::lock_guard lock(mutex_);
  auto code = keycode(key);
  if (!code) return Error{code.error()};
  Status s = post(*code, true);
  if (s) held_.insert(*code);
  XSync(display_, False);
  return s;
}

Status X11KeySynth::key_up(const std::string& key) {
  if (!modifier_keysym(key)) return err(fmt::format("Key synthesis: \"{}\" is not a modifier", key));
  std::lock_guard lock(mutex_);
  auto code = keycode(key);
  if (!code) return Error{code.error()};
  Status s = post(*code, false);
  held_.erase(*code);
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

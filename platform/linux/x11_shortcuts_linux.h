// Global shortcuts on X11: a passive grab of the key on the root window for every combination of
// the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so a shortcut works whatever lock is on.
// Auto-repeat is made detectable, so holding a shortcut gives one press and one release.
// A shortcut names the key that types its letter in the layout in force: the keys are looked up
// again, and grabbed anew, whenever the keyboard's layout or its active group changes.
#pragma once

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "platform/global_shortcuts.h"
#include "platform/linux/x11_display_linux.h"

namespace wendro::platform {

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  // Handlers run through `post` (the shell's main thread).
  using Post = std::function<void(std::function<void()>)>;
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(Post post);
  ~X11GlobalShortcuts() override;

  Status unregister_all() override;
  Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
  bool is_registered(std::string_view accelerator) const override;

  struct Key {
    unsigned int modifiers = 0;  // X modifier mask (Control, Mod1 for Alt, Shift, Mod4 for Super)
    unsigned long keysym = 0;
    auto operator<=>(const Key&) const = default;
  };
  // Reads a shortcut text: "CommandOrControl", "Cmd" and "Ctrl" are Control, "Alt"/"Option" is
  // Alt, "Super"/"Meta" the Super key. "Fn"/"Globe" is an unknown key: X11 has no such key.
  static Result<Key> parse(std::string_view accelerator);

 private:
  struct Binding {
    std::string text;
    unsigned int keycode = 0;
    ShortcutHandler handler;
    bool down = false;
  };
  X11GlobalShortcuts(std::unique_ptr<x11::EventThread> thread, Post post);
  void on_event(void* xevent);
  std::vector<unsigned int> lock_combinations() const;
  void ungrab(const Binding& b, unsigned int modifiers);
  // X error code of the grab (0: none); what was taken is given back on error.
  int grab(unsigned int keycode, unsigned int modifiers);
  // The key that types `keysym` in the active group of the layout in force (0: none).
  unsigned int keycode_for(unsigned long keysym) const;
  // After a change of layout or group: every shortcut whose key moved is grabbed on its new key.
  void follow_layout();

  Post post_;
  std::unique_ptr<x11::EventThread> thread_;
  unsigned int num_lock_ = 0, scroll_lock_ = 0;  // their modifier bits on this server
  int xkb_event_ = -1;  // the XKB extension's event code (-1: no XKB)
  int group_ = 0;       // the keyboard's active group (the layout switched to)
  mutable std::mutex mutex_;  // guards bindings_ and released_later_
  std::map<Key, Binding> bindings_;
  // Bindings taken away while their key was held. The server keeps the keyboard grabbed until that
  // key comes up, so its release still reaches us and goes to the handler that saw the press.
  std::vector<Binding> released_later_;
};

}  // namespace wendro::platform

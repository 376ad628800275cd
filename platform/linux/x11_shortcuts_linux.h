// Global shortcuts on X11: a passive grab of the key on the root window for every combination of
// the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so a shortcut works whatever lock is on.
// Auto-repeat is made detectable, so holding a shortcut gives one press and one release.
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

  Post post_;
  std::unique_ptr<x11::EventThread> thread_;
  unsigned int num_lock_ = 0, scroll_lock_ = 0;  // their modifier bits on this server
  mutable std::mutex mutex_;  // guards bindings_ and released_later_
  std::map<Key, Binding> bindings_;
  // Bindings taken away while their key was held. The server keeps the keyboard grabbed until that
  // key comes up, so its release still reaches us and goes to the handler that saw the press.
  std::vector<Binding> released_later_;
};

}  // namespace wendro::platform

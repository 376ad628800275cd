// The system-wide keyboard shortcuts of the process, with pressed and released edges.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendro::platform {

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Status unregister_all() = 0;
  // `accelerator` is a text such as "Alt+Space" or "Cmd+Shift+K". The handler runs on the main
  // thread for every edge. Fails for a text it cannot read or a shortcut taken already.
  virtual Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
  virtual bool is_registered(std::string_view accelerator) const = 0;
};

// The canonical form of an accelerator, so "alt+space" and "Space+Alt" name one shortcut:
// modifiers in the order Ctrl, Alt, Shift, Super, then the key; "Cmd", "Command", "Meta" and
// "Super" read as Super, "Control" as Ctrl, "Option" as Alt; letters upper-cased. An error for an
// empty text, an unknown modifier, no key or two keys.
Result<std::string> normalize_accelerator(std::string_view accelerator);

}  // namespace wendro::platform

// The system-wide keyboard shortcuts of the process, with pressed and released edges.
#pragma once

#include <functional>
#include <optional>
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

// An accelerator taken apart, as every backend reads it: parts split at "+" with the white space
// around each dropped, modifier names in any letter case, a trailing "++" naming the plus key.
struct AcceleratorParts {
  bool ctrl = false;     // "Ctrl", "Control"
  bool alt = false;      // "Alt", "Option"
  bool shift = false;    // "Shift"
  bool command = false;  // "Cmd", "Command", "CmdOrCtrl", "CommandOrControl"
  bool super = false;    // "Super", "Meta"
  std::string key;       // the one part that names no modifier, as written
};

// Fails ("Couldn't parse shortcut \"<text>\": <why>") for an empty part, no key or two keys, and
// for a key that `vet_key` (asked once, about the key) returns a reason against.
using KeyVetter = std::function<std::optional<std::string>(std::string_view key)>;
Result<AcceleratorParts> parse_accelerator(std::string_view accelerator,
                                           const KeyVetter& vet_key = {});

// The canonical form of an accelerator, so "alt+space" and "Space+Alt" name one shortcut:
// modifiers in the order Ctrl, Alt, Shift, Super, then the key; "Cmd", "Command", "Meta" and
// "Super" read as Super, "Control" as Ctrl, "Option" as Alt; letters upper-cased. An error for an
// empty text, an unknown modifier, no key or two keys.
Result<std::string> normalize_accelerator(std::string_view accelerator);

}  // namespace wendro::platform

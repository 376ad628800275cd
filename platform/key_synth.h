// Synthetic key strokes sent to the application in front.
#pragma once

#include <string>
#include <vector>

#include "src/result.h"

namespace wendro::platform {

struct KeyStroke {
  std::string key;                     // "V", "Backspace", "Return", ...
  std::vector<std::string> modifiers;  // "Cmd", "Ctrl", "Alt", "Shift"
  bool operator==(const KeyStroke&) const = default;
};

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Presses and releases the key with the modifiers held.
  virtual Status send(const KeyStroke& stroke) = 0;
};

}  // namespace wendro::platform

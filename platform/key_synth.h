// Synthetic key strokes sent to the application in front.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace wendro::platform {

struct KeyStroke {
  std::string key;                     // "V", "Backspace", "Return", ...
  std::vector<std::string> modifiers;  // "Cmd", "Ctrl", "Alt", "Shift"
  bool operator==(const KeyStroke&) const = default;
};

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Posts one key stroke as ready-made events: the key pressed and released with the modifiers
  // set on both events.
  virtual Status send(const KeyStroke& stroke) = 0;

  // Key by key, as a user types: a modifier ("Cmd", "Ctrl", "Alt", "Shift") held down until
  // key_up(), and a click (press and release) of a key with the modifiers held at that moment.
  // Backends without this answer with an error, so callers can fall back to send().
  virtual Status key_down(const std::string& key);
  virtual Status key_up(const std::string& key);
  virtual Status click(const std::string& key);

  // From hold_typed_keys() to release_typed_keys() the keys the user types reach no application
  // (so none of them meets a modifier our keys hold); release_typed_keys() sends them on in the
  // order typed. Backends that cannot hold them answer an error: the keys then go through as
  // typed.
  virtual Status hold_typed_keys();
  virtual void release_typed_keys() {}

  // The key stroke that pastes the clipboard into the application that has the keyboard focus:
  // Command+V for most, but terminals type a control character for it and paste with a chord of
  // their own. Backends that cannot tell answer Command+V.
  virtual KeyStroke paste_chord() { return KeyStroke{"V", {"Cmd"}}; }
};

}  // namespace wendro::platform

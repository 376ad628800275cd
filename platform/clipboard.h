// The system clipboard's plain text.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace wendro::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // None when the clipboard holds no text.
  virtual Result<std::optional<std::string>> get_text() = 0;
  virtual Status set_text(const std::string& text) = 0;
  virtual Status clear() = 0;

  // For a paste: `text` on the clipboard and on every other selection a paste key of some
  // applications reads (X11's PRIMARY, which terminals paste with Shift+Insert). Errors as
  // set_text's.
  virtual Status set_paste_text(const std::string& text) { return set_text(text); }
  // After that paste: `previous` (the clipboard text read before it; none leaves the pasted text)
  // goes back on the clipboard and the other selections go back as they were. Backends that can
  // tell leave alone a selection another application took meanwhile (the user copied).
  virtual void restore_after_paste(const std::optional<std::string>& previous) {
    if (previous) (void)set_text(*previous);
  }

  // Whether the system offers the selection of the application in front as it stands, without a
  // copy key (X11's PRIMARY selection). Where it does not, a copy sends the copy key.
  virtual bool offers_selection() const { return false; }
  // That selection's text: none when the application in front has no selection, or not as text.
  virtual Result<std::optional<std::string>> selection_text() {
    return err("this clipboard does not offer the selection");
  }
};

}  // namespace wendro::platform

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
};

}  // namespace wendro::platform

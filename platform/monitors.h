// The displays the shell places windows on.
#pragma once

#include <optional>
#include <vector>

#include "platform/shell.h"

namespace wendro::platform {

class Monitors {
 public:
  virtual ~Monitors() = default;
  virtual std::vector<Monitor> all() const = 0;
  // None when the system names no primary display.
  virtual std::optional<Monitor> primary() const = 0;
};

}  // namespace wendro::platform

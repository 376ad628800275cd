// Starting the program when the user logs in: one per-user entry, named after the product, that
// runs the program's canonical path with no arguments.
#pragma once

#include "base/result.h"

namespace wendro::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;  // no entry is no error
  virtual Result<bool> is_enabled() const = 0;
};

}  // namespace wendro::platform

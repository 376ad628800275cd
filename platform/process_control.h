// Ending or restarting the process on request of the pages (after an update).
#pragma once

#include "base/result.h"

namespace wendro::platform {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the application through the shell's normal exit with `code`.
  virtual void exit(int code) = 0;
  // Ends the application and starts it again with the same arguments.
  virtual Status restart() = 0;
};

}  // namespace wendro::platform

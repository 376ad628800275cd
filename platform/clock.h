// Wall time, monotonic time and the local calendar, behind one seam so tests can fix "now".
#pragma once

#include <chrono>
#include <ctime>

namespace wendro::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // `when` in the local time zone.
  virtual std::tm local_time(std::chrono::system_clock::time_point when) const = 0;
  // Whole seconds of the UNIX clock.
  std::int64_t unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
};

}  // namespace wendro::platform

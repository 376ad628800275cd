#include "src/app/logging.h"

#include <cstdlib>

namespace wendro::log {

std::filesystem::path log_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && *state) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : ".") / ".local" / "state";
  }
  return base / "com.wendro.app" / "logs";
}

void init_app_log() { init(log_dir()); }

}  // namespace wendro::log

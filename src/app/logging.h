// Where the application keeps its log (the sink itself is base/log.h).
#pragma once

#include <filesystem>

#include "base/log.h"

namespace wendro::log {

// The application's log directory: $XDG_STATE_HOME/com.wendro.app/logs
// (default ~/.local/state/com.wendro.app/logs).
std::filesystem::path log_dir();

// Opens the log file in log_dir().
void init_app_log();

}  // namespace wendro::log

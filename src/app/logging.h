// Where the application keeps its log (the sink itself is base/log.h).
#pragma once

#include <filesystem>

#include "base/log.h"

namespace wendro::log {

// The application's log directory: $XDG_STATE_HOME/com.wendro.app/logs (default
// ~/.local/state/com.wendro.app/logs, the home folder as the data folder finds it); empty when no
// home folder can be found.
std::filesystem::path log_dir();

// Opens the log file in log_dir(), making it and com.wendro.app its owner's alone.
void init_app_log();

}  // namespace wendro::log

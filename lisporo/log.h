// The engine's log lines, handed to the sink the application set (lisporo.h).
#pragma once

#include <string_view>

#include "lisporo/lisporo.h"

namespace lisporo::log {

// Whether a line at `level` would be written; callers skip formatting otherwise.
bool enabled(LogLevel level);
void write(LogLevel level, std::string_view target, std::string_view message);

}  // namespace lisporo::log

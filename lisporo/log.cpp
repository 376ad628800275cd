/*
 * Passes engine log lines to a single process-wide sink, after dropping those below a minimum
 * level. set_log_sink replaces sink and level together; write checks the level first, then calls
 * whatever sink is current.
 */
#include "lisporo/log.h"

#include <atomic>
#include <string>

#include "base/log.h"

namespace lisporo {
namespace {

// By default the engine writes to the program's log (base/log), which drops what is below its
// own threshold.
void default_sink(LogLevel level, std::string_view target, std::string_view message) {
  wendro::log::Level to = level == LogLevel::Error  ? wendro::log::Level::Error
                          : level == LogLevel::Warn ? wendro::log::Level::Warn
                          : level == LogLevel::Info ? wendro::log::Level::Info
                                                    : wendro::log::Level::Debug;
  wendro::log::write(to, target, message);
}

std::atomic<LogSink> g_sink{default_sink};
std::atomic<int> g_min{static_cast<int>(LogLevel::Info)};

}  // namespace

void set_log_sink(LogSink sink, LogLevel min) {
  if (sink == nullptr) {
    // A null sink restores both defaults and ignores min, so g_sink never holds null and write can
    // call it unchecked.
    g_sink = default_sink;
    g_min = static_cast<int>(LogLevel::Info);
    return;
  }
  g_sink = sink;
  g_min = static_cast<int>(min);
}

namespace log {

// A level passes when its numeric value is at least g_min.
bool enabled(LogLevel level) { return static_cast<int>(level) >= g_min.load(std::memory_order_relaxed); }

void write(LogLevel level, std::string_view target, std::string_view message) {
  if (enabled(level)) g_sink.load()(level, target, message);
}

}  // namespace log
}  // namespace lisporo

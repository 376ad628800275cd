/*
 * Hands each log line to the sink in place, or prints it to standard error when there is none,
 * leaving out Debug lines.
 */
#include "platform/log.h"

#include <cstdio>
#include <mutex>

namespace wendro::platform::log {
namespace {

std::mutex g_mutex;  // guards g_sink
Sink g_sink;

const char* name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  // Copied under the lock but called outside it, so a sink may itself log or call set_sink without
  // deadlock.
  Sink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, target, message);
    return;
  }
  if (level == Level::Debug) return;
  std::fprintf(stderr, "[%.*s][%s] %.*s\n", static_cast<int>(target.size()), target.data(),
               name(level), static_cast<int>(message.size()), message.data());
}

}  // namespace wendro::platform::log

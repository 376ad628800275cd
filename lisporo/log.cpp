#include "lisporo/log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace lisporo {
namespace {

void default_sink(LogLevel level, std::string_view target, std::string_view message) {
  const char* name = level == LogLevel::Error ? "ERROR" : level == LogLevel::Warn ? "WARN" : "INFO";
  std::string line = "[" + std::string(target) + "][" + name + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::atomic<LogSink> g_sink{default_sink};
std::atomic<int> g_min{static_cast<int>(LogLevel::Warn)};

}  // namespace

void set_log_sink(LogSink sink, LogLevel min) {
  if (sink == nullptr) {
    g_sink = default_sink;
    g_min = static_cast<int>(LogLevel::Warn);
    return;
  }
  g_sink = sink;
  g_min = static_cast<int>(min);
}

namespace log {

bool enabled(LogLevel level) { return static_cast<int>(level) >= g_min.load(std::memory_order_relaxed); }

void write(LogLevel level, std::string_view target, std::string_view message) {
  if (enabled(level)) g_sink.load()(level, target, message);
}

}  // namespace log
}  // namespace lisporo

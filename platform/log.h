// Logging from the platform layer. The platform does not link the application's logging facade, so
// its lines go through a sink that the program connects at start (standard error until then).
#pragma once

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace wendro::platform::log {

enum class Level { Debug, Info, Warn, Error };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace wendro::platform::log

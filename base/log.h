// The log sink every layer writes through (the application, the platform layer): every line goes
// to standard output (without ever blocking the caller) and, once a folder is given, to one log
// file, with the module path as target
// ("wendro_lib::settings") and the time in UTC:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace wendro::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Largest size of the log file; a line that would take it past this begins a new file.
inline constexpr std::uintmax_t kMaxFileBytes = 40000;

// Opens the log file in `dir` (created when missing). Before this is called, lines go to standard
// output only. Calling it again switches to the new directory.
void init(const std::filesystem::path& dir);

// Path of the current log file ("" before init).
std::filesystem::path file_path();

// Lines below the threshold (Info by default) are dropped.
void set_threshold(Level level);

void write(Level level, std::string_view target, std::string_view message);
// Standard output is written by a thread of the log's own, so a reader that stops reading never
// stops the program: past 1 MiB waiting, lines are dropped there (the file keeps log lines) and
// the file says so. `line` (ending in a newline) goes to standard output only, in order with the
// log's lines.
void write_stdout_line(std::string line);
// Waits until standard output has taken every line, unless it stops taking them for a second.
void flush();

// Formats one line without the trailing newline; exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);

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
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace wendro::log

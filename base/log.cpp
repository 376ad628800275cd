#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace wendro::log {
namespace {

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// The one log file. A line that would take it past kMaxFileBytes deletes it and begins a new one,
// so a single file of bounded size is kept.
class FileSink {
 public:
  void open(const std::filesystem::path& path) {
    close();
    path_ = path;
    file_ = std::fopen(path.c_str(), "ab");
    size_ = 0;
    if (file_) {
      std::error_code ec;
      auto sz = std::filesystem::file_size(path, ec);
      size_ = ec ? 0 : sz;
    }
  }
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  void write(const std::string& line) {
    if (!file_) return;
    if (size_ > 0 && size_ + line.size() > kMaxFileBytes) {
      std::fclose(file_);
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      file_ = std::fopen(path_.c_str(), "wb");
      size_ = 0;
      if (!file_) return;
    }
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  }
  void flush() {
    if (file_) std::fflush(file_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

struct Logger {
  std::mutex mutex;  // guards the file sink, the threshold and whole lines on standard output
  FileSink file;
  Level threshold = Level::Info;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

}  // namespace

void init(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.file.open(dir / "wendro.log");
}

std::filesystem::path file_path() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  return l.file.path();
}

void set_threshold(Level level) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.threshold = level;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return fmt::format("{}[{}][{}] {}", stamp, target, level_name(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& l = logger();
  std::string line = format_line(level, target, message, std::chrono::system_clock::now());
  line += '\n';
  {
    std::lock_guard lock(l.mutex);
    if (static_cast<int>(level) < static_cast<int>(l.threshold)) return;
    l.file.write(line);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

void flush() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.file.flush();
  std::fflush(stdout);
}

}  // namespace wendro::log

#include "base/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
// so a single file of bounded size is kept. Each line goes to the file with one write() and no
// buffer of ours, so whatever ends the process (a crash, SIGTERM, abort) loses no line written.
class FileSink {
 public:
  void open(const std::filesystem::path& path) {
    close();
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    size_ = 0;
    if (fd_ >= 0) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uintmax_t>(st.st_size);
    }
    file_fd().store(fd_);
  }
  void close() {
    file_fd().store(-1);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void write(const std::string& line) {
    if (fd_ < 0) return;
    if (size_ > 0 && size_ + line.size() > kMaxFileBytes) {
      close();
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      size_ = 0;
      if (fd_ < 0) return;
      file_fd().store(fd_);
    }
    if (write_all(fd_, line.data(), line.size())) size_ += line.size();
  }
  const std::filesystem::path& path() const { return path_; }

  // The open file, for the fatal-signal handler (which may take no lock).
  static std::atomic<int>& file_fd() {
    static std::atomic<int> fd{-1};
    return fd;
  }

 private:
  static bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// A fatal signal notes itself as the log's last line, then ends the process as it would have.
// Only async-signal-safe calls here: the time is taken apart by hand.
void on_fatal_signal(int sig) {
  int fd = FileSink::file_fd().load();
  if (fd >= 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long secs = now.tv_sec;
    long long days = secs / 86400, rem = secs % 86400;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    long long y = yoe + era * 400 + (m <= 2);
    char line[128];
    int n = 0;
    auto put = [&](const char* s) {
      while (*s && n < static_cast<int>(sizeof line) - 1) line[n++] = *s++;
    };
    auto num = [&](long long v, int width) {
      char digits[24];
      int k = 0;
      do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v > 0 || k < width);
      while (k > 0 && n < static_cast<int>(sizeof line) - 1) line[n++] = digits[--k];
    };
    put("[");
    num(y, 4), put("-"), num(m, 2), put("-"), num(d, 2);
    put("]["), num(rem / 3600, 2), put(":"), num(rem / 60 % 60, 2), put(":"), num(rem % 60, 2);
    put("][wendro_lib][ERROR] Stopped by signal "), num(sig, 1), put("\n");
    (void)!::write(fd, line, static_cast<std::size_t>(n));
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void watch_fatal_signals() {
  for (int sig : {SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old {};
    // A handler someone else installed (a sanitizer, a test framework) is left in place.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO))
      continue;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
}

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
  static std::once_flag watching;
  std::call_once(watching, watch_fatal_signals);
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
    std::fflush(stdout);  // a pipe would otherwise hold the lines back in 4 KB blocks
  }
}

void flush() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  std::fflush(stdout);
}

}  // namespace wendro::log

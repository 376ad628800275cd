#include "base/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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
  std::mutex mutex;  // guards the file sink and the threshold
  FileSink file;
  Level threshold = Level::Info;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

constexpr std::string_view kLogTarget = "wendro_lib::log";

std::string now_line(Level level, std::string_view message) {
  return format_line(level, kLogTarget, message, std::chrono::system_clock::now()) + "\n";
}

void note_in_file(Level level, std::string_view message) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.file.write(now_line(level, message));
}

// Standard output gets the lines from a thread of its own, through a bounded queue: written under
// the logger's lock, a pipe that nobody reads stopped every thread that logs (the main loop too)
// once about 64 KiB waited in it. When the queue is full a line is dropped there (the log file
// still has it) and counted; the file says when dropping begins and, once the reader catches up,
// how many lines it lost.
class StdoutSink {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

  enum class Pushed { Queued, FirstDropped, Dropped, Gone };

  StdoutSink() {
    ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] {
                       // The child has no writer thread; it starts its own when it logs. The
                       // condition variables may still count the parent's writer as a waiter,
                       // which would hold a notify for ever: they begin anew.
                       StdoutSink& s = instance();
                       new (&s.work_) std::condition_variable();
                       new (&s.idle_) std::condition_variable();
                       s.queue_.clear();
                       s.queued_bytes_ = 0;
                       s.writing_ = false;
                       s.started_ = false;
                       s.mutex_.unlock();
                     });
  }

  static StdoutSink& instance() {
    static StdoutSink* sink = new StdoutSink();  // never destroyed: threads may log during exit
    return *sink;
  }

  Pushed push(std::string line) {
    std::lock_guard lock(mutex_);
    if (gone_) return Pushed::Gone;
    if (queued_bytes_ > 0 && queued_bytes_ + line.size() > kMaxQueuedBytes) {
      ++dropped_;
      return dropped_ == 1 ? Pushed::FirstDropped : Pushed::Dropped;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        started_ = false;  // tried again with the next line; until then lines wait
      }
    }
    work_.notify_one();
    return Pushed::Queued;
  }

  // Waits until every queued line is written, or until the writer has made no progress for a
  // second (a reader that stopped reading holds it in its write).
  void flush() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = written_;
    auto last_progress = std::chrono::steady_clock::now();
    while (started_ && (!queue_.empty() || writing_)) {
      idle_.wait_for(lock, std::chrono::milliseconds(50));
      if (written_ != seen) {
        seen = written_;
        last_progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(1)) {
        return;
      }
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      const bool gone = !write_all(line);
      lock.lock();
      writing_ = false;
      if (gone && !gone_) {
        // Its reader went away (`wendro | head -1`, a closed terminal): nothing written there
        // arrives any more, so nothing more is queued for it.
        gone_ = true;
        queued_bytes_ = 0;
        queue_.clear();
        idle_.notify_all();
        lock.unlock();
        note_in_file(Level::Warn, "Standard output was closed by its reader; log lines go to "
                                  "this file only from now on");
        lock.lock();
        continue;
      }
      queued_bytes_ -= line.size();
      ++written_;
      if (queue_.empty()) {
        std::uint64_t dropped = std::exchange(dropped_, 0);
        idle_.notify_all();
        if (dropped > 0) {
          lock.unlock();
          note_in_file(Level::Warn, fmt::format("Standard output is read again; {} log lines "
                                                "were dropped there",
                                                dropped));
          lock.lock();
        }
      }
    }
  }

  // False when standard output has no reader any more (EPIPE; SIGPIPE is ignored by the program)
  // or is no descriptor at all. Any other failure loses this line there; the file has it.
  static bool write_all(const std::string& line) {
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
      ssize_t w = ::write(STDOUT_FILENO, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EPIPE || errno == EBADF)) return false;
      if (w <= 0) return true;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable work_, idle_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool started_ = false;
  bool gone_ = false;  // standard output's reader went away: nothing is written there any more
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;  // since standard output last caught up
};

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
  }
  write_stdout_line(std::move(line));
}

void write_stdout_line(std::string line) {
  if (StdoutSink::instance().push(std::move(line)) == StdoutSink::Pushed::FirstDropped) {
    note_in_file(Level::Warn,
                 "Standard output is not being read; log lines are dropped there until it is "
                 "(this file keeps them)");
  }
}

void flush() { StdoutSink::instance().flush(); }

}  // namespace wendro::log

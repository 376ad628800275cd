#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace wendro::process {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler hands each signal to; the handler may take no lock.
std::atomic<int> g_signal_pipe{-1};

void on_quit_signal_raised(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (int fd = g_signal_pipe.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

struct QuitWatch {
  std::mutex mutex;  // guards everything below
  std::function<void(int)> quit;
  int pending = 0;   // a signal that came before the quit was given
  bool quitting = false;
};

QuitWatch& watch() {
  static QuitWatch* w = new QuitWatch();  // never destroyed: a signal may come during exit
  return *w;
}

void deliver(int sig) {
  auto& w = watch();
  std::function<void(int)> quit;
  {
    std::lock_guard lock(w.mutex);
    if (w.quitting) {
      // Asked again while the quit runs: the user means it now.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      return;
    }
    if (!w.quit) {
      w.pending = sig;
      return;
    }
    w.quitting = true;
    quit = w.quit;
  }
  quit(sig);
}

}  // namespace

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as every lower one is open by now.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void watch_quit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // without a pipe the signals keep their default
    g_signal_pipe.store(fds[1]);
    std::thread([read_fd = fds[0]] {
      for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(read_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        deliver(byte);
      }
    }).detach();
    for (int sig : kQuitSignals) {
      struct sigaction sa {};
      sa.sa_handler = on_quit_signal_raised;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

void on_quit_signal(std::function<void(int sig)> quit) {
  auto& w = watch();
  int pending = 0;
  {
    std::lock_guard lock(w.mutex);
    w.quit = std::move(quit);
    pending = std::exchange(w.pending, 0);
  }
  if (pending) deliver(pending);
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return fmt::format("signal {}", sig);
}

}  // namespace wendro::process

// The core's bridge under load (a timed command, not a unit test): the application as the
// program assembles it on the fake backend, with the real command table, in a child process held
// to 1,024 descriptors (soft and hard, so raising the soft limit at start-up gains nothing). 50
// page sockets send 10,000 commands of the table in all; 5 of them never read, and each of theirs
// is a get_settings whose answer carries a 1 MB hotkey. Then 2,000 HTTP connections open at once.
// Prints the core's peak memory (VmHWM) at each stage and where every answer went: read by its
// page, or lost with a socket that the write-queue bound closed; and for the connections: served,
// refused with 503, or none.
//   build/bench/bench_bridge_load_bench
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/ws_client.h"
#include "src/tests/bridge_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using wendro::testing::WsClient;

constexpr int kSockets = 50;
constexpr int kNonReaders = 5;
constexpr int kCallsPerSocket = 10000 / kSockets;
constexpr int kFlood = 2000;
constexpr rlim_t kDescriptors = 1024;

// Small commands of the table a page calls all the time, in turn.
const char* const kReads[] = {"get_history", "get_snippets", "get_modes", "get_vocabulary",
                              "is_speaking", "get_active_mode", "get_downloaded_models"};

struct Core {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::vector<std::string> tokens;  // of page-0 ... page-49
  int quit = -1;                    // closing it ends the core
};

// The core in a child process: held to kDescriptors, on a data directory of its own, serving
// until `quit` closes. Writes "<port>\n" then one token per page window to `out`.
[[noreturn]] void run_core(const fs::path& home, int out, int quit) {
  rlimit lim{kDescriptors, kDescriptors};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(120);
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);  // the log's copy on standard output
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  {
    wendro::testing::BridgeApp app(kSockets);
    if (!app.error().empty()) {
      std::fprintf(stderr, "the core did not start: %s\n", app.error().c_str());
      ::_exit(121);
    }
    std::string hello = std::to_string(app.port()) + "\n";
    for (int i = 0; i < kSockets; ++i) hello += app.token("page-" + std::to_string(i)) + "\n";
    if (::write(out, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) ::_exit(122);
    char b;
    while (::read(quit, &b, 1) > 0) {
    }
  }
  ::_exit(0);
}

bool start(Core& core, const fs::path& home) {
  int hello[2], quit[2];
  if (::pipe(hello) != 0 || ::pipe(quit) != 0) return false;
  core.pid = ::fork();
  if (core.pid < 0) return false;
  if (core.pid == 0) {
    ::close(hello[0]);
    ::close(quit[1]);
    run_core(home, hello[1], quit[0]);
  }
  ::close(hello[1]);
  ::close(quit[0]);
  core.quit = quit[1];
  std::string text;
  char buf[4096];
  while (std::count(text.begin(), text.end(), '\n') < kSockets + 1) {
    ssize_t n = ::read(hello[0], buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(hello[0]);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  core.port = static_cast<std::uint16_t>(std::stoi(lines[0]));
  core.tokens.assign(lines.begin() + 1, lines.end());
  return true;
}

std::size_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < kFlood + 200) {
    std::printf("needs %d descriptors for the clients; the hard limit is %llu\n", kFlood + 200,
                static_cast<unsigned long long>(mine.rlim_max));
    return 1;
  }
  mine.rlim_cur = mine.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &mine);

  fs::path home = fs::temp_directory_path() / ("wendro-bridge-load-" + std::to_string(::getpid()));
  fs::create_directories(home);
  Core core;
  if (!start(core, home)) {
    std::printf("the core did not start\n");
    return 1;
  }
  const std::uint16_t port = core.port;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto socket_path = [&](int i) { return "/ws?token=" + core.tokens[static_cast<std::size_t>(i)]; };
  const std::size_t idle_kib = peak_kib(core.pid);

  // The settings record the non-readers ask for: the defaults with a 1 MB hotkey.
  {
    WsClient c;
    if (!c.connect(port, socket_path(kSockets - 1), origin)) return 1;
    (void)c.read(5s);  // the greeting
    Json s = c.call("get_settings", Json::object())["result"];
    s["hotkey"] = std::string(1 << 20, 'k');
    Json r = c.call("update_settings", {{"settings", s}});
    if (r.contains("error")) {
      std::printf("update_settings: %s\n", r.dump().c_str());
      return 1;
    }
  }

  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kSockets; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    if (!clients.back()->connect(port, socket_path(i), origin)) {
      std::printf("socket %d did not open\n", i);
      return 1;
    }
  }
  std::atomic<int> answered{0}, errors{0}, missing{0}, sent_by_non_readers{0};
  std::vector<std::thread> pages;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kSockets; ++i) {
    pages.emplace_back([&, i] {
      WsClient& c = *clients[i];
      const bool reads = i >= kNonReaders;
      try {
        for (int n = 0; n < kCallsPerSocket; ++n) {
          const char* cmd = reads ? kReads[n % std::size(kReads)] : "get_settings";
          c.send({{"id", n}, {"cmd", cmd}, {"args", Json::object()}});
          if (!reads) ++sent_by_non_readers;
        }
      } catch (const std::exception&) {
        return;  // a non-reader's socket may be closed while it still sends
      }
      if (!reads) return;
      (void)c.read(5s);  // the greeting
      for (int n = 0; n < kCallsPerSocket;) {
        auto m = c.read_json(60s);
        if (m && !m->contains("id")) continue;  // an event
        if (!m || (*m)["id"] != n) {
          missing += kCallsPerSocket - n;
          return;
        }
        if (m->contains("error")) ++errors;
        ++answered;
        ++n;
      }
    });
  }
  for (auto& t : pages) t.join();
  auto calls_took = std::chrono::steady_clock::now() - t0;

  int closed = 0, read_before_close = 0;
  for (int i = 0; i < kNonReaders; ++i) {
    WsClient& c = *clients[i];
    for (int k = 0; k < kCallsPerSocket + 1 && c.read(5s); ++k) ++read_before_close;
    if (c.closed) ++closed;
  }
  const std::size_t calls_kib = peak_kib(core.pid);
  clients.clear();

  // 2,000 connections at once, each asking for the settings page.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /index.html?token=" + core.tokens[kNonReaders] +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::vector<int> fds;
  t0 = std::chrono::steady_clock::now();
  int connect_failed = 0;
  for (int i = 0; i < kFlood; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ++connect_failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  for (int fd : fds) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<std::string> got(fds.size());
  std::vector<bool> done(fds.size(), false);
  std::size_t open = fds.size();
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> ps;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) {
        ps.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    if (::poll(ps.data(), ps.size(), 1000) <= 0) continue;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      if (!(ps[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::size_t i = which[k];
      ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
      if (n > 0) {
        if (got[i].size() < 64) got[i].append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
        continue;
      }
      done[i] = true;
      --open;
    }
  }
  auto flood_took = std::chrono::steady_clock::now() - t0;
  std::map<std::string, int> statuses;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    ++statuses[got[i].size() >= 12 ? got[i].substr(9, 3) : "none"];
  }

  // Still serving after all that.
  bool serves = false;
  {
    WsClient after;
    if (after.connect(port, socket_path(kSockets - 1), origin)) {
      (void)after.read(5s);
      serves = after.call("get_history", Json::object()).contains("result");
    }
  }
  const std::size_t peak = peak_kib(core.pid);
  ::close(core.quit);
  int wstatus = 0;
  ::waitpid(core.pid, &wstatus, 0);
  std::error_code ec;
  fs::remove_all(home, ec);

  const int reader_calls = (kSockets - kNonReaders) * kCallsPerSocket;
  std::printf("bridge load, core held to %llu descriptors\n",
              static_cast<unsigned long long>(kDescriptors));
  std::printf("  %d commands on %d sockets in %.2f s\n", kSockets * kCallsPerSocket, kSockets,
              seconds(calls_took));
  std::printf("  readers: %d of %d answered and read (%d answered with an error), %d missing\n",
              answered.load(), reader_calls, errors.load(), missing.load());
  std::printf("  non-readers: %d sent %d get_settings of 1 MB; %d closed by the write-queue "
              "bound after %d answers reached them\n",
              kNonReaders, sent_by_non_readers.load(), closed, read_before_close);
  std::printf("  %d connections at once in %.2f s: %d served (200), %d refused (503), %d other, "
              "%d without an answer, %d could not connect\n",
              kFlood, seconds(flood_took), statuses["200"], statuses["503"],
              static_cast<int>(fds.size()) - statuses["200"] - statuses["503"] - statuses["none"],
              statuses["none"], connect_failed);
  std::printf("  serves afterwards: %s; core exit status %d\n", serves ? "yes" : "no",
              WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
  std::printf("  core peak memory (VmHWM): %zu KiB idle, %zu KiB after the commands, %zu KiB "
              "at the end\n",
              idle_kib, calls_kib, peak);
  const bool accounted = answered + missing == reader_calls && missing == 0 &&
                         closed == kNonReaders && statuses["none"] == 0 && serves;
  std::printf("  every answer accounted for: %s\n", accounted ? "yes" : "no");
  return accounted ? 0 : 1;
}

// The core's bridge under load (a timed command, not a unit test): the application as the
// program assembles it on the fake backend, with the real command table, in a child process held
// to 1,024 descriptors (soft and hard, so raising the soft limit at start-up gains nothing). 50
// page sockets send 10,000 commands of the table in all; 5 of them never read, and each of theirs
// is a get_settings whose answer carries a 1 MB hotkey. Then 2,000 HTTP connections open at once.
// Prints the core's peak memory (VmHWM) at each stage and where every answer went: read by its
// page, or lost with a socket that the write-queue bound closed; and for the connections: served,
// refused with 503, or none.
//   build/bench/bench_bridge_load_bench
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/load_client.h"
#include "platform/tests/ws_client.h"
#include "src/tests/bridge_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using wendro::testing::LoadCore;
using wendro::testing::WsClient;
using wendro::testing::peak_kib;

constexpr int kSockets = 50;
constexpr int kNonReaders = 5;
constexpr int kCallsPerSocket = 10000 / kSockets;
constexpr int kFlood = 2000;
constexpr rlim_t kDescriptors = 1024;

// Small commands of the table a page calls all the time, in turn.
const char* const kReads[] = {"get_history", "get_snippets", "get_modes", "get_vocabulary",
                              "is_speaking", "get_active_mode", "get_downloaded_models"};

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
  LoadCore core;  // tokens of page-0 ... page-49
  if (!wendro::testing::start_load_core(core, kSockets,
                                        [&](int out, int quit) { run_core(home, out, quit); })) {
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
  const std::string request = "GET /index.html?token=" + core.tokens[kNonReaders] +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  auto flood = wendro::testing::flood(port, request, kFlood, 120s);
  auto& statuses = flood.statuses;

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
              kFlood, seconds(flood.took), statuses["200"], statuses["503"],
              flood.connected - statuses["200"] - statuses["503"] - statuses["none"],
              statuses["none"], flood.connect_failed);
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

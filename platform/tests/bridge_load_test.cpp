// The bridge under load, in a child process held to 1,024 descriptors (soft and hard): 50 page
// sockets send 10,000 calls in all while 5 of them never read their 1 MB answers, then 2,000 HTTP
// connections open at once. Every answer is accounted for: read by its page, cut with a socket
// that did not read, or refused with a 503; the child's peak memory stays bounded.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fakes.h"
#include "base/log.h"
#include "platform/tests/load_client.h"
#include "platform/tests/ws_client.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoadCore;
using testing::WsClient;

constexpr int kSockets = 50;
constexpr int kNonReaders = 5;
constexpr int kCallsPerSocket = 10000 / kSockets;
constexpr int kFlood = 2000;

std::string label_of(int i) { return "w" + std::to_string(i); }

// The record a settings read answers with, with a 1 MB hotkey as in the report that found it.
const std::string& big_answer() {
  static const std::string s = "{\"hotkey\":\"" + std::string(1 << 20, 'k') + "\"}";
  return s;
}

class LoadHandler : public CommandHandler {
 public:
  bool dispatch(Invocation inv) override {
    if (inv.command == "get") {
      inv.responder->resolve(Json{{"window", inv.window}, {"n", inv.args.value("n", 0)}});
    } else if (inv.command == "get_settings") {
      inv.responder->resolve_json_text(big_answer());
    } else {
      return false;
    }
    return true;
  }
};

// The core side: serves until its standard input closes. Writes "<port>\n" then one token per
// window to `out`.
[[noreturn]] void run_core(int out, int quit) {
  rlimit lim{1024, 1024};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
  log::set_threshold(log::Level::Error);
  ShellConfig c;
  c.product_name = "Wendro";
  c.version = "0.0.0";
  c.identifier = "com.wendro.app";
  for (int i = 0; i < kSockets; ++i) {
    WindowConfig w;
    w.label = label_of(i);
    w.url = "index.html";
    c.windows.push_back(w);
  }
  FakeMonitors monitors;
  BridgeShell shell(c, monitors);
  LoadHandler handler;
  shell.set_command_handler(&handler);
  if (!shell.create_configured_windows().ok() || !shell.start(0).ok()) ::_exit(4);
  std::string hello = std::to_string(shell.port()) + "\n";
  for (int i = 0; i < kSockets; ++i) hello += shell.window_token(label_of(i)) + "\n";
  if (::write(out, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) ::_exit(5);
  std::thread waiter([&] {
    char b;
    while (::read(quit, &b, 1) > 0) {
    }
    shell.exit(0);
  });
  shell.run();
  waiter.join();
  shell.stop();
  ::_exit(0);
}

TEST(BridgeLoad, FiftySocketsTenThousandCallsAndTwoThousandConnectionsAtOnce) {
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < kFlood + 200) GTEST_SKIP() << "needs " << kFlood + 200 << " descriptors";
  mine.rlim_cur = mine.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);

  LoadCore core;
  ASSERT_TRUE(testing::start_load_core(core, kSockets, run_core)) << "the core did not start";
  const auto port = core.port;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::size_t idle_kib = testing::peak_kib(core.pid);

  // --- 50 sockets, 10,000 calls; the first five never read their 1 MB answers.
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kSockets; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(clients.back()->connect(port, "/ws?token=" + core.tokens[i], origin)) << i;
  }
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> pages;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSockets; ++i) {
    pages.emplace_back([&, i] {
      WsClient& c = *clients[i];
      bool reads = i >= kNonReaders;
      try {
        for (int n = 0; n < kCallsPerSocket; ++n)
          c.send({{"id", n}, {"cmd", reads ? "get" : "get_settings"}, {"args", {{"n", n}}}});
      } catch (const std::exception&) {
        return;  // a non-reader's socket may be cut while it still sends
      }
      if (!reads) return;
      if (!c.read()) ++wrong;  // the greeting
      for (int n = 0; n < kCallsPerSocket; ++n) {
        auto m = c.read_json(30s);
        if (!m || (*m)["id"] != n || (*m)["result"]["window"] != label_of(i)) {
          ++wrong;
          return;
        }
        ++answered;
      }
    });
  }
  for (auto& t : pages) t.join();
  auto calls_took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answered, (kSockets - kNonReaders) * kCallsPerSocket);
  EXPECT_EQ(wrong, 0);

  // The non-readers: what reached them before the cut, then the closed socket.
  int cut = 0, read_before_cut = 0;
  for (int i = 0; i < kNonReaders; ++i) {
    WsClient& c = *clients[i];
    for (int k = 0; k < kCallsPerSocket + 1 && c.read(); ++k) ++read_before_cut;
    if (c.closed) ++cut;
  }
  EXPECT_EQ(cut, kNonReaders) << "a socket that did not read was kept open";
  std::size_t calls_kib = testing::peak_kib(core.pid);

  // --- 2,000 connections at once, each asking for a page.
  const std::string request = "GET /index.html?token=" + core.tokens[kNonReaders] +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  auto flood = testing::flood(port, request, kFlood, 60s);
  ASSERT_EQ(flood.connect_failed, 0);
  auto& statuses = flood.statuses;
  EXPECT_EQ(statuses["200"] + statuses["503"], kFlood)
      << "200: " << statuses["200"] << ", 503: " << statuses["503"]
      << ", without an answer: " << statuses["none"];
  EXPECT_GT(statuses["200"], 0);

  // The core still serves after all that.
  WsClient after;
  ASSERT_TRUE(after.connect(port, "/ws?token=" + core.tokens[kSockets - 1], origin));
  EXPECT_EQ(after.call("get", {{"n", 7}})["result"]["n"], 7);
  std::size_t peak = testing::peak_kib(core.pid);

  ::close(core.quit);
  int wstatus = 0;
  ::waitpid(core.pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;

  // 5 sockets x 200 answers of 1 MB would be 1 GB held for readers that never come.
  EXPECT_LT(peak, 512u * 1024) << "peak " << peak << " KiB";
  std::printf(
      "load: %d calls on %d sockets in %.2f s (%d answered and read; %d non-readers cut after %d "
      "answers reached them); %d connections at once in %.2f s: %d served, %d refused with 503, "
      "%d without an answer; core peak memory %zu KiB (idle %zu KiB, after the calls %zu KiB)\n",
      kSockets * kCallsPerSocket, kSockets, std::chrono::duration<double>(calls_took).count(),
      answered.load(), cut, read_before_cut, kFlood,
      std::chrono::duration<double>(flood.took).count(), statuses["200"], statuses["503"],
      statuses["none"], peak, idle_kib, calls_kib);
}

}  // namespace
}  // namespace wendro::platform

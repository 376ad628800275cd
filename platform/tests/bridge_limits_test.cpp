// The bridge against hostile and broken clients: messages nested past the depth limit, a message
// past the size limit, a socket that never reads its answers, idle connections past the cap,
// requests that never finish, and a process out of descriptors. Each gets a clear refusal and the
// bridge goes on serving the others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/bridge_fixture.h"
#include "base/log.h"
#include "platform/web/bridge_messages.h"

namespace wendro::platform {
namespace {

using namespace testing_bridge;
using namespace std::chrono_literals;

BridgeLimits small_limits() {
  BridgeLimits l;
  l.max_message = 1024 * 1024;
  l.max_connections = 24;
  l.max_queued_bytes = 4 * 1024 * 1024;
  l.request_read_time = 1s;
  l.token_time = 300ms;
  l.refusal_log_interval = 1s;
  return l;
}

class BridgeLimitsTest : public BridgeTest {
 protected:
  BridgeLimitsTest() : BridgeTest(small_limits()) {}

  // Waits until the bridge holds `n` connections or fewer (the bound is against a hang only).
  bool connections_drop_to(std::size_t n, std::chrono::milliseconds within = 60s) {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (shell.connections() <= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A raw TCP connection to the bridge, for clients that misbehave below HTTP.
int raw_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sent before it closed, or "(open)" when it kept the connection open for `wait`.
std::string read_until_closed(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000),
             static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || errno == ECONNRESET) return got;
    return got + "(open)";
  }
}

TEST(BridgeMessages, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {nested(128), true},
      {nested(129), false},
      {"{\"a\":" + nested(127) + "}", true},
      {"{\"a\":" + nested(128) + "}", false},
      {"\"" + std::string(1000, '[') + "\"", true},       // brackets inside a string
      {"[\"\\\"" + std::string(500, '{') + "\"]", true},  // after an escaped quote, still a string
      {std::string(100000, ']'), true},                   // unbalanced closers do not go negative
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
  EXPECT_TRUE(parse_outside_json(nested(128)).ok());
  EXPECT_EQ(parse_outside_json(nested(129)).error(),
            "arrays and objects may be nested at most 128 deep");
  EXPECT_EQ(parse_outside_json("[1,").error(), "not valid JSON");
}

// A message of 50,000 to 100,000 levels used to overflow the network thread's stack when the tree
// was copied, and the process died.
TEST_F(BridgeLimitsTest, MessagesNestedPastTheLimitAreRefusedAndTheBridgeGoesOn) {
  WsClient page;
  open_page(page, "settings");
  const std::string deep = nested(100000);
  const std::string messages[] = {
      R"({"id":)" + deep + R"(,"cmd":"x"})",
      R"({"id":1,"cmd":"set","args":{"value":)" + deep + "}}",
      R"({"id":2,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + deep + "}}",
  };
  for (const auto& m : messages) {
    page.send_text(m);
    auto answer = page.read_json();
    ASSERT_TRUE(answer) << "no answer to " << m.substr(0, 40);
    EXPECT_EQ(*answer, (Json{{"id", nullptr},
                             {"error", "a message's arrays and objects may be nested at most 128 "
                                       "deep"}}));
  }
  EXPECT_EQ(handler.calls, 0);
  EXPECT_EQ(page.call("get")["result"], "initial");

  std::string url = shell.control_url();
  WsClient control_client;
  ASSERT_TRUE(control_client.connect(port, url.substr(url.find("/control")), ""));
  control_client.send_text(R"({"id":1,"verb":"press","args":)" + deep + "}");
  auto refused = control_client.read_json();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Json{{"id", nullptr},
                            {"error", "a message's arrays and objects may be nested at most 128 "
                                      "deep"}}));
}

TEST_F(BridgeLimitsTest, AMessagePastTheSizeLimitClosesItsSocketOnly) {
  WsClient big, other;
  open_page(big, "settings");
  open_page(other, "overlay");
  big.send({{"id", 1}, {"cmd", "set"}, {"args", {{"value", std::string(1024 * 1024 + 1, 'a')}}}});
  EXPECT_FALSE(big.read());
  EXPECT_TRUE(big.closed);
  EXPECT_EQ(big.close_code(), 1009);  // "message too big"
  EXPECT_EQ(handler.calls, 0);
  EXPECT_EQ(other.call("get")["result"], "initial");
}

// A page that never read made the core keep every answer: gigabytes within seconds, and the other
// windows' calls waited behind it.
TEST_F(BridgeLimitsTest, ASocketThatDoesNotReadIsClosedAndTheOthersAreStillAnswered) {
  handler.value = std::string(256 * 1024, 'h');
  WsClient stuck, other;
  open_page(stuck, "settings");
  open_page(other, "overlay");
  ASSERT_EQ(shell.connections(), 2u);
  // 400 answers of 256 KiB: 100 MiB unread, far past the 4 MiB bound plus what the kernel buffers.
  for (int i = 0; i < 400; ++i)
    stuck.send({{"id", i}, {"cmd", "get"}, {"args", Json::object()}});
  EXPECT_TRUE(connections_drop_to(1)) << "the socket that does not read is still open";
  auto answer = other.call("get");
  EXPECT_EQ(answer["result"].get<std::string>().size(), 256u * 1024);
  EXPECT_FALSE(shell.window_state("settings")->page_connected);
}

// 1,100 idle connections used to exhaust the descriptors; now those past the cap are refused at
// once and the idle ones time out, after which pages are served again. Connections that have
// shown a token fill the cap here: tokenless ones make room for them (below).
TEST_F(BridgeLimitsTest, ConnectionsPastTheCapAreRefusedAtOnceAndIdleOnesTimeOut) {
  const std::string request = "GET " + page_target("settings", "/index.html") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) {
    int fd = raw_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char head[12] = {};
    ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), 12);  // "HTTP/1.1 200"
    EXPECT_EQ(std::string(head, 12), "HTTP/1.1 200");
    idle.push_back(fd);
  }
  ASSERT_EQ(shell.connections(), 24u);

  int extra = raw_connect(port);
  ASSERT_GE(extra, 0);
  std::string refusal = read_until_closed(extra, 60s);
  ::close(extra);
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 ")) << refusal;
  EXPECT_NE(refusal.find("too many connections are open to the bridge"), std::string::npos);
  auto meanwhile = testing::http_get(port, page_target("settings", "/index.html"));
  EXPECT_EQ(meanwhile.status, 503);

  // Kept alive and idle: each is closed when its request time runs out.
  for (int fd : idle) EXPECT_NE(read_until_closed(fd, 60s), "(open)");
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(connections_drop_to(0));
  EXPECT_EQ(testing::http_get(port, page_target("settings", "/index.html")).status, 200);
}

// Idle connections that never show a token shared the cap with the pages and were closed only
// after the request time: four times the cap of them left the settings page refused. Now the
// oldest of them makes room for each new one and all are closed at their token time, so the
// page's requests and its socket get through at once.
class BridgeDefaultsTest : public BridgeTest {};

TEST_F(BridgeDefaultsTest, TokenlessIdleConnectionsLeaveRoomForThePages) {
  std::vector<int> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(raw_connect(port));
  ASSERT_TRUE(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
  EXPECT_EQ(testing::http_get(port, page_target("settings", "/index.html")).status, 200);
  WsClient page;
  open_page(page, "settings");
  EXPECT_LT(shell.connections(), 512u);
  // Each is closed, with a 503 when it made room for a newer one, at its token time otherwise.
  for (int fd : idle) {
    std::string got = read_until_closed(fd, 60s);
    EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 503 ")) << got;
  }
  for (int fd : idle) ::close(fd);
}

// The upgrade of a page's socket: a key that is empty, not Base64, not 16 bytes or given twice is
// refused before the upgrade; a first frame sent in the same packet as the request is answered.
TEST_F(BridgeLimitsTest, UpgradeKeysAndAFrameSentWithTheRequest) {
  const std::string head = "GET " + shell.socket_path("settings") +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nOrigin: " + shell.origin() +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Version: 13\r\n";
  const std::string good = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  auto status_of = [&](const std::string& keys, const std::string& after = "") {
    int fd = raw_connect(port);
    std::string request = head + keys + "\r\n" + after;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string got = read_until_closed(fd, 60s);
    ::close(fd);
    return got;
  };
  struct Case {
    const char* what;
    std::string keys;
  } bad[] = {
      {"an empty key", "Sec-WebSocket-Key: \r\n"},
      {"a key that is not Base64", "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==\r\n"},
      {"15 bytes", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n"},
      {"17 bytes", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAA=\r\n"},
      {"two keys", good + good},
  };
  for (const auto& c : bad)
    EXPECT_TRUE(status_of(c.keys).starts_with("HTTP/1.1 400 ")) << c.what;

  // A masked text frame holding a call, in the packet of the upgrade request.
  const std::string call = R"({"id":7,"cmd":"get","args":{}})";
  std::string frame = {'\x81', static_cast<char>(0x80 | call.size()), 1, 2, 3, 4};
  for (std::size_t i = 0; i < call.size(); ++i) frame += static_cast<char>(call[i] ^ (1 + i % 4));
  std::string answer = status_of(good, frame);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 ")) << answer.substr(0, 40);
  EXPECT_NE(answer.find(R"({"id":7,"result":"initial"})"), std::string::npos) << answer;
}

// Each refused request wrote a line, and the log starts afresh at 40,000 bytes: a few hundred
// tokenless requests erased it. Now a kind of refusal is written once per interval with a count.
TEST_F(BridgeLimitsTest, RefusalsAreCountedAndTheLogKeepsItsFirstLine) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "bridge-log-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(dir_template.data());
  log::init(dir);
  log::info("test", "the log's first line");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(testing::http_get(port, "/index.html").status, 403);
  log::flush();
  auto text = [] {
    std::ifstream in(log::file_path());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_NE(text().find("the log's first line"), std::string::npos);
  // The count comes when the interval (a second here) ends.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (text().find(" more refused like it") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::string all = text();
  EXPECT_NE(all.find(" more refused like it within 1000 ms; the last: Refused GET /index.html: "
                     "missing or invalid window token"),
            std::string::npos)
      << all;
  std::size_t lines = std::count(all.begin(), all.end(), '\n');
  EXPECT_LT(lines, 50u) << all.substr(0, 2000);
  std::filesystem::remove_all(dir);
}

TEST_F(BridgeLimitsTest, OversizedAndTricklingRequestsGetAClearRefusal) {
  int fd = raw_connect(port);
  std::string header = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nX-Pad: " + std::string(20 * 1024, 'p') + "\r\n\r\n";
  ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(header.size()));
  std::string answer = read_until_closed(fd, 60s);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 80);

  // A byte every 200 ms: the whole request has one second, however steadily it trickles. Were
  // the clock wound up again by each byte, the request would be kept for as long as it trickles
  // (here up to a minute, a bound against a hang only).
  fd = raw_connect(port);
  auto start = std::chrono::steady_clock::now();
  std::string slow = "GET /index.html HTTP/1.1\r\nX-Slow: ";
  bool cut = false;
  for (int i = 0; i < 300 && !cut; ++i) {
    char c = i < static_cast<int>(slow.size()) ? slow[i] : 's';
    cut = ::send(fd, &c, 1, MSG_NOSIGNAL) != 1;
    if (!cut) {
      pollfd p{fd, POLLIN, 0};
      cut = ::poll(&p, 1, 200) > 0;
    }
  }
  EXPECT_TRUE(cut) << "a trickling request was kept for "
                   << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                   << " s";
  ::close(fd);
}

// At the descriptor limit accept() failed with EMFILE and was retried at once: one core at 100%
// and nothing served. Now the waiting connection is refused and the next try waits.
TEST_F(BridgeLimitsTest, OutOfDescriptorsTheBridgeRefusesBacksOffAndRecovers) {
#ifdef WENDRO_SANITIZERS
  // UBSan checks a virtual call's object by writing it to a pipe, which needs a free descriptor:
  // with none left every such check fails.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  // The client sockets exist before the limit drops, so only the bridge's accept runs out.
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = ::dup(0);
  ::close(highest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest);  // no descriptor left to open
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients)
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto wall_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  ::getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& r) {
    return std::chrono::microseconds(r.ru_utime.tv_sec * 1000000 + r.ru_utime.tv_usec +
                                     r.ru_stime.tv_sec * 1000000 + r.ru_stime.tv_usec);
  };
  auto busy = cpu(after) - cpu(before);
  auto wall = std::chrono::steady_clock::now() - wall_start;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_LT(busy, wall / 4) << "the bridge spins on accept()";
  // Each waiting connection was taken and closed through the spare descriptor: refused, not left
  // hanging.
  for (int fd : clients) {
    EXPECT_EQ(read_until_closed(fd, 60s), "");
    ::close(fd);
  }
  EXPECT_EQ(testing::http_get(port, page_target("settings", "/index.html")).status, 200);
}

}  // namespace
}  // namespace wendro::platform

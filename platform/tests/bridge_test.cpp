// The bridge over real sockets: pages served only with a token, the right Host and no foreign
// Origin; one WebSocket per window whose token names the caller; answers, events and refusals on
// the wire; the control channel.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tests/bridge_fixture.h"

namespace wendro::platform {
namespace {

using namespace testing_bridge;

// A page socket read frame by frame, to see how the bridge puts each message on the wire.
class RawPage {
 public:
  // Connects and performs the WebSocket handshake. Each early return leaves `upgraded_` false and
  // nothing is thrown, so a caller must check `upgraded()` before it reads or sends frames.
  RawPage(std::uint16_t port, const std::string& target, const std::string& origin) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With this receive timeout a silent bridge makes `recv` fail after ten seconds. `read_exact`
    // then returns false and `read_message` gives nullopt, so the test fails instead of hanging.
    timeval limit{10, 0};  // only for a bridge that never answers
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nOrigin: " + origin +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      return;
    // The reply is taken one byte at a time up to the blank line. A larger read could swallow the
    // start of the greeting frame sent right behind it, and `read_message` would then start in the
    // middle of a frame.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    upgraded_ = head.starts_with("HTTP/1.1 101");
  }
  ~RawPage() { ::close(fd_); }

  bool upgraded() const { return upgraded_; }

  // The bridge's end of this connection: a descriptor of this same process.
  int server_fd() const {
    // The port the system gave this client is also the peer port of the socket the bridge
    // accepted. That shared number is what ties the two ends together in the search below.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &len);
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    // A failed `opendir` ends the loop at once and the result stays -1.
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
      int fd = std::atoi(e->d_name);
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      // Descriptors that are not connected sockets fail `getpeername` and are passed over, as is
      // the client's own end.
      if (fd == fd_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
      // Both ports are in network byte order, so they compare equal without conversion.
      if (peer.sin_family == AF_INET && peer.sin_port == mine.sin_port) found = fd;
    }
    if (dir) ::closedir(dir);
    // The descriptor still belongs to the bridge: a caller may query its options but must not
    // close it. -1 means that no match was found.
    return found;
  }

  // A masked text frame, as a browser sends it.
  void send_text(const std::string& text) {
    // 0x81 is the final-fragment bit with the text opcode, so the whole text goes out as one
    // frame.
    std::string f(1, '\x81');
    // The protocol requires client frames to be masked but accepts any key, so a fixed one keeps
    // the bytes repeatable.
    const unsigned char mask[4] = {1, 2, 3, 4};
    // Lengths below 126 fit in the second byte beside the mask bit: a 30-byte call gives 0x80 | 30
    // = 0x9e. Longer texts put 126 there and the length in two bytes, high byte first, so 300
    // becomes 0x01 0x2c. Those two bytes hold at most 65,535, which is the longest text this
    // method may be given.
    if (text.size() < 126) {
      f += static_cast<char>(0x80 | text.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(text.size() >> 8);
      f += static_cast<char>(text.size() & 0xff);
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    // The key repeats every four bytes, counted from the start of the payload. The bridge applies
    // the same XOR to get the text back.
    for (std::size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ mask[i % 4]);
    ::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }

  // `frames` counts the fragments joined into `text`; 1 means that the message was not split.
  struct Message {
    std::string text;
    int frames = 0;
  };
  // The next whole message and the number of frames it came in.
  std::optional<Message> read_message() {
    // Fragments are appended until one carries the final bit. A closed socket, an error or a
    // timeout gives nullopt, and a partly read message is dropped. The opcode is not looked at, so
    // whatever frame comes next counts as part of the message.
    Message m;
    for (;;) {
      unsigned char h[2];
      if (!read_exact(h, 2)) return std::nullopt;
      // The top bit is the mask flag. Server frames are unmasked, so the payload follows the
      // length with no key in between.
      std::uint64_t n = h[1] & 0x7f;
      if (n >= 126) {
        unsigned char ext[8];
        // 126 announces a two-byte length and 127 an eight-byte one.
        int bytes = n == 126 ? 2 : 8;
        if (!read_exact(ext, bytes)) return std::nullopt;
        n = 0;
        // The length arrives high byte first: 0x02 0x6c gives 2 * 256 + 108 = 620.
        for (int i = 0; i < bytes; ++i) n = n << 8 | ext[i];
      }
      std::string payload(n, '\0');
      if (!read_exact(payload.data(), n)) return std::nullopt;
      m.text += payload;
      ++m.frames;
      if (h[0] & 0x80) return m;
    }
  }

 private:
  // TCP may hand over fewer bytes than asked for, so this loops until `n` are in. False covers a
  // closed connection, an error and the receive timeout alike, and `out` may then be partly
  // filled. A request for zero bytes succeeds without reading, which lets empty payloads through.
  bool read_exact(void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  bool upgraded_ = false;
};

TEST_F(BridgeTest, AnnouncesEveryWindowAndTheControlChannel) {
  // The order matters as well as the count: windows first, then the control channel.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "window settings " + shell.window_url("settings"));
  EXPECT_EQ(lines[1], "window overlay " + shell.window_url("overlay"));
  EXPECT_EQ(lines[2], "control " + shell.control_url());
  EXPECT_EQ(shell.window_url("settings"),
            "http://127.0.0.1:" + std::to_string(port) + "/index.html?token=" +
                shell.window_token("settings"));
  EXPECT_NE(shell.window_token("settings"), shell.window_token("overlay"));
  EXPECT_EQ(shell.window_token("settings").size(), 32u);

  // A window created while the bridge is already running must be announced too, with a token of
  // its own.
  WindowConfig form;
  form.label = "snippet-form";
  form.url = "snippets.html";
  ASSERT_TRUE(shell.create_window(form).ok());
  EXPECT_EQ(lines.back(), "window snippet-form " + shell.window_url("snippet-form"));
}

TEST_F(BridgeTest, PagesAreServedOnlyWithATokenTheHostAndTheirOwnOrigin) {
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  // Nothing needs to listen on the neighbouring port: it only appears as text in the Host and
  // Origin headers sent to the real one.
  const std::string other_host = "127.0.0.1:" + std::to_string(port + 1);
  const std::string other_origin = "http://" + other_host;
  auto page = testing::http_get(port, page_target("settings", "/index.html"));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Wendro</title>"), std::string::npos);
  EXPECT_NE(page.csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(page.set_cookie.find("HttpOnly"), std::string::npos);
  // The page's own requests carry the cookie instead of the token.
  std::string cookie = page.set_cookie.substr(0, page.set_cookie.find(';'));
  auto logo = testing::http_get(port, "/logo.png", "", "", cookie);
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.content_type, "image/png");
  auto overlay = testing::http_get(port, page_target("overlay", "/overlay"));
  EXPECT_EQ(overlay.status, 200);
  EXPECT_NE(overlay.body.find("Wendro Overlay"), std::string::npos);

  struct Refused {
    const char* what;
    testing::HttpReply reply;
    int status;
  };
  // The requests run while this array is being built; the loop below only inspects the stored
  // replies. Each row departs from a good request in a single respect, so a failure names the
  // check that let it through.
  const Refused refused[] = {
      {"no token", testing::http_get(port, "/index.html"), 403},
      {"wrong token", testing::http_get(port, "/index.html?token=0123456789abcdef"), 403},
      {"wrong cookie", testing::http_get(port, "/logo.png", "", "", "wendro_token=abc"), 403},
      {"other host", testing::http_get(port, page_target("settings", "/"), "evil.example:80"), 403},
      {"localhost", testing::http_get(port, page_target("settings", "/"), "localhost:" +
                                      std::to_string(port)), 403},
      {"foreign origin",
       testing::http_get(port, page_target("settings", "/"), "", "http://evil.example"), 403},
      // Only this bridge's own Host and Origin, whole: not another loopback port, scheme or a
      // name that merely begins with the address (DNS rebinding).
      {"other loopback port", testing::http_get(port, page_target("settings", "/"), other_host),
       403},
      {"rebinding name",
       testing::http_get(port, page_target("settings", "/"), "127.0.0.1.evil.example"), 403},
      {"origin of another port",
       testing::http_get(port, page_target("settings", "/"), "", other_origin), 403},
      {"origin of another scheme",
       testing::http_get(port, page_target("settings", "/"), "", "https://" + own_host), 403},
      {"origin that goes on",
       testing::http_get(port, page_target("settings", "/"), "", shell.origin() + ".evil.example"),
       403},
      {"POST", testing::http_get(port, page_target("settings", "/"), "", "", "", "POST"),
       405},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(r.reply.status, r.status) << r.what;
    // A status code alone would not show a leak, so the body must hold no page markup and still
    // give a reason.
    EXPECT_EQ(r.reply.body.find("<html"), std::string::npos) << r.what << " served a page";
    EXPECT_FALSE(r.reply.body.empty()) << r.what << " says why";
  }
}

TEST_F(BridgeTest, SocketsAreRefusedWithoutTokenHostOrOriginAndChangeNothing) {
  const std::string path = shell.socket_path("settings");
  WsClient wrong_token, no_token, foreign_origin, no_origin, wrong_host, control_without_token;
  EXPECT_FALSE(wrong_token.connect(port, "/ws?token=ffffffffffffffffffffffffffffffff", shell.origin()));
  EXPECT_FALSE(no_token.connect(port, "/ws", shell.origin()));
  EXPECT_FALSE(foreign_origin.connect(port, path, "http://evil.example"));
  EXPECT_FALSE(no_origin.connect(port, path, ""));
  EXPECT_FALSE(wrong_host.connect(port, path, shell.origin(), "evil.example"));
  // A valid window token must not open the control channel. Only the failed connection is asserted
  // here; the status loop below leaves this client out.
  EXPECT_FALSE(control_without_token.connect(port, "/control?token=" + shell.window_token("settings"), ""));
  for (auto* c : {&wrong_token, &no_token, &foreign_origin, &no_origin, &wrong_host})
    EXPECT_EQ(c->refusal, 403);
  // Another loopback port's page, another scheme, a name that begins with the address.
  const std::string other_port = "127.0.0.1:" + std::to_string(port + 1);
  const std::pair<std::string, std::string> near_misses[] = {
      {"http://" + other_port, ""},
      {"https://127.0.0.1:" + std::to_string(port), ""},
      {shell.origin(), "127.0.0.1.evil.example"},
      {shell.origin(), other_port},
  };
  // The first two rows vary the origin and the last two the host, so each check is exercised with
  // the other value correct.
  for (const auto& [origin, host] : near_misses) {
    WsClient client;
    EXPECT_FALSE(client.connect(port, path, origin, host)) << origin << " " << host;
    EXPECT_EQ(client.refusal, 403) << origin << " " << host;
  }
  EXPECT_FALSE(shell.window_state("settings")->page_connected);

  WsClient page;
  open_page(page, "settings");
  EXPECT_EQ(page.call("get")["result"], "initial");
  // Exactly one call proves that none of the refused sockets above reached the command handler.
  EXPECT_EQ(handler.calls, 1);
  EXPECT_TRUE(shell.window_state("settings")->page_connected);
}

TEST_F(BridgeTest, CallsAreAnsweredAndTheWindowComesFromTheToken) {
  WsClient page;
  open_page(page, "overlay");
  // The `window` argument claims another window. The handler must still see `overlay`, the window
  // whose token opened this socket.
  auto set = page.call("set", Json{{"value", "changed"}, {"window", "settings"}});
  EXPECT_TRUE(set.contains("result") && set["result"].is_null()) << set.dump();
  EXPECT_EQ(handler.last_window, "overlay");
  EXPECT_EQ(page.call("get")["result"], "changed");

  // Pre-serialised results reach the page byte for byte.
  page.send_text(R"({"id":"r","cmd":"raw","args":{}})");
  // Parsing and writing the result again could turn 1.0 into 1 or reorder the keys, hence a
  // comparison of raw text instead of parsed JSON.
  EXPECT_EQ(page.read(), R"({"id":"r","result":{"ttsSpeed":1.0,"b":[1,2]}})");

  EXPECT_EQ(page.call("get_Settings")["error"], "Command get_Settings not found");
  EXPECT_EQ(page.call("slow")["error"], "slow failed");
  EXPECT_EQ(page.call("plugin:app|version")["result"], "0.3.4");

  // A bad message is answered with an error and the socket stays open: the next message goes over
  // the same connection. Its `id` is echoed because that message, unlike this one, parses as an
  // object.
  page.send_text("not json");
  EXPECT_EQ((*page.read_json())["error"], "a message must be a JSON object");
  page.send_text(R"({"id":7,"args":{}})");
  EXPECT_EQ(*page.read_json(), (Json{{"id", 7}, {"error", "a call needs a `cmd` string"}}));
}

// A message cut in frames, or sent with Nagle's algorithm on, waits for the peer's delayed ACK
// before its last bytes leave (some 40 ms on loopback).
TEST_F(BridgeTest, AnswersOfAnySizeLeaveAsOneFrameOnASocketWithoutNagle) {
  // The value is changed through another window's socket, so the raw page receives nothing but its
  // greeting and its own answers.
  WsClient setter;
  open_page(setter, "overlay");
  RawPage page(port, shell.socket_path("settings"), shell.origin());
  ASSERT_TRUE(page.upgraded());
  auto hello = page.read_message();
  ASSERT_TRUE(hello);
  EXPECT_EQ(Json::parse(hello->text)["window"], "settings");

  int server = page.server_fd();
  ASSERT_GE(server, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_EQ(nodelay, 1);

  // The sizes cover both extended length forms. The envelope adds 20 bytes, so 600 gives a
  // 620-byte message with a two-byte length, while 65,536 gives 65,556, past 65,535, and needs the
  // eight-byte form.
  for (std::size_t size : {600u, 4'097u, 11'000u, 65'536u, 1'048'576u}) {
    std::string value(size, 'x');
    // Waiting for this answer ensures that the new value is in place before the raw page asks for
    // it.
    ASSERT_TRUE(setter.call("set", Json{{"value", value}}).contains("result"));
    page.send_text(R"({"id":1,"cmd":"get","args":{}})");
    auto answer = page.read_message();
    ASSERT_TRUE(answer) << size;
    EXPECT_EQ(answer->frames, 1) << size;
    EXPECT_EQ(Json::parse(answer->text), (Json{{"id", 1}, {"result", value}})) << size;
  }
}

TEST_F(BridgeTest, BroadcastEventsReachEveryListeningWindowAndOnlyThose) {
  WsClient settings, overlay;
  open_page(settings, "settings");
  open_page(overlay, "overlay");
  // The id is kept because `unlisten` below needs it along with the event name.
  auto id = settings.call("plugin:event|listen", Json{{"event", "mode-changed"}})["result"];
  ASSERT_TRUE(id.is_number()) << id.dump();
  ASSERT_TRUE(overlay.call("plugin:event|listen", Json{{"event", "mode-changed"}})["result"]
                  .is_number());

  ASSERT_TRUE(shell.emit("mode-changed", R"({"id":"builtin-email","name":"Email","icon":"mail"})")
                  .ok());
  const std::string expected =
      R"({"event":"mode-changed","payload":{"id":"builtin-email","name":"Email","icon":"mail"}})";
  EXPECT_EQ(settings.read(), expected);
  EXPECT_EQ(overlay.read(), expected);

  // An event emitted by one page reaches the others that listen, itself included.
  ASSERT_TRUE(overlay.call("plugin:event|emit", Json{{"event", "mode-changed"}, {"payload", 1}})
                  .contains("result"));
  EXPECT_EQ(settings.read(), R"({"event":"mode-changed","payload":1})");

  ASSERT_TRUE(settings.call("plugin:event|unlisten",
                            Json{{"event", "mode-changed"}, {"eventId", id}})
                  .contains("result"));
  ASSERT_TRUE(shell.emit("mode-changed", "null").ok());
  // Silence can only be shown by waiting, so a short bound is used; a longer one would slow down
  // every passing run.
  EXPECT_FALSE(settings.read(std::chrono::milliseconds(200))) << "no longer listening";
}

TEST_F(BridgeTest, AWindowWithoutTheGrantIsRefusedAndHearsNothing) {
  WindowConfig form;
  form.label = "snippet-form";
  form.url = "snippets.html";
  ASSERT_TRUE(shell.create_window(form).ok());
  WsClient page;
  open_page(page, "snippet-form");
  auto r = page.call("plugin:event|listen", Json{{"event", "mode-changed"}});
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_NE(r["error"].get<std::string>().find("snippet-form"), std::string::npos);
  ASSERT_TRUE(shell.emit("mode-changed", "null").ok());
  EXPECT_FALSE(page.read(std::chrono::milliseconds(200)));
  // Its application commands still work.
  EXPECT_EQ(page.call("get")["result"], "initial");

  WsClient settings;
  open_page(settings, "settings");
  // One window tries to resize another. The error alone is not enough, so the overlay's size is
  // checked to be unchanged.
  auto size = settings.call("plugin:window|set_size",
                            Json{{"label", "overlay"}, {"size", {{"width", 1}, {"height", 1}}}});
  ASSERT_TRUE(size.contains("error")) << size.dump();
  EXPECT_EQ(shell.window_state("overlay")->inner_size, (PhysicalSize{560, 150}));
  // Only `get` reached the application handler; the refused plugin calls were stopped before it.
  EXPECT_EQ(handler.calls, 1);
}

TEST_F(BridgeTest, ANewPageOfAWindowReplacesTheOldOneAndItsSubscriptions) {
  WsClient first, second;
  open_page(first, "settings");
  ASSERT_TRUE(first.call("plugin:event|listen", Json{{"event", "tts-done"}})["result"].is_number());
  open_page(second, "settings");
  // The old socket yields no further message, only the close. Code 4000 lies in the range that
  // WebSocket leaves to applications.
  EXPECT_FALSE(first.read());
  EXPECT_EQ(first.close_code(), 4000);
  ASSERT_TRUE(shell.emit("tts-done", "null").ok());
  EXPECT_FALSE(second.read(std::chrono::milliseconds(200))) << "the new page has not subscribed";
  EXPECT_EQ(second.call("get")["result"], "initial");
}

TEST_F(BridgeTest, ClosingAWindowEndsItsPageAndItsToken) {
  WindowConfig form;
  form.label = "snippet-form";
  form.url = "snippets.html";
  ASSERT_TRUE(shell.create_window(form).ok());
  // The path holds the token and is taken while the window exists, so that the last connection
  // tries a token that used to be valid.
  std::string path = shell.socket_path("snippet-form");
  WsClient page;
  open_page(page, "snippet-form");
  ASSERT_TRUE(shell.close("snippet-form").ok());
  EXPECT_FALSE(page.read());
  EXPECT_TRUE(page.closed);
  WsClient again;
  EXPECT_FALSE(again.connect(port, path, shell.origin()));
}

TEST_F(BridgeTest, TheControlChannelRunsVerbsOnTheMainThread) {
  // The callback runs on another thread than the test, and the promise carries its finding back.
  // It may be set only once, since a second `set_value` throws, so states other than Pressed are
  // ignored.
  std::promise<bool> pressed_on_main;
  ASSERT_TRUE(shortcuts
                  .register_shortcut("Alt+Space",
                                     [&](ShortcutState s) {
                                       if (s == ShortcutState::Pressed)
                                         pressed_on_main.set_value(shell.is_main_thread());
                                     })
                  .ok());
  // The announced value is a full URL, while `connect` takes the target alone: cutting from
  // "/control" keeps the path and its token.
  std::string url = shell.control_url();
  WsClient control_client;
  ASSERT_TRUE(control_client.connect(port, url.substr(url.find("/control")), ""));
  control_client.send({{"id", 1}, {"verb", "press"}, {"args", {{"shortcut", "Alt+Space"}}}});
  EXPECT_EQ(*control_client.read_json(), (Json{{"id", 1}, {"result", nullptr}}));
  auto f = pressed_on_main.get_future();
  // The answer to the verb is read first, but it does not prove that the callback has run, so the
  // test waits for that separately.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  // Alt+T was never registered, so pressing it must give an error and not a silent success.
  control_client.send({{"id", 2}, {"verb", "press"}, {"args", {{"shortcut", "Alt+T"}}}});
  EXPECT_TRUE(control_client.read_json()->contains("error"));
  control_client.send({{"id", 3}, {"verb", "nope"}});
  EXPECT_EQ((*control_client.read_json())["error"], "unknown control verb `nope`");
  control_client.send({{"id", 4}, {"verb", "verbs"}});
  EXPECT_EQ((*control_client.read_json())["result"], (Json{"press"}));
}

}  // namespace
}  // namespace wendro::platform

// Raw bytes from a local client to the bridge: request line, headers, cookie, token, upgrade, and,
// after an accepted upgrade, WebSocket frames carrying page or control messages. The bridge must
// answer or close, and go on serving. In the input, "@TOKEN@", "@CONTROL@" and "@PORT@" stand
// for the settings window's token, the control token and the port, so the fuzzer gets past the
// checks that guard the sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "platform/fake/fakes.h"
#include "platform/web/bridge_shell.h"

using namespace wendro;
using namespace wendro::platform;

namespace {

ShellConfig config() {
  ShellConfig c;
  c.product_name = "Wendro";
  c.version = "0.0.0";
  c.identifier = "com.wendro.app";
  WindowConfig w;
  w.label = "settings";
  w.url = "index.html";
  c.windows.push_back(w);
  for (const char* key : {"event|listen", "event|unlisten", "event|emit", "window|show"})
    c.grants[key] = {"settings"};
  return c;
}

class Handler : public CommandHandler {
 public:
  bool dispatch(Invocation inv) override {
    if (inv.command == "get") {
      inv.responder->resolve(inv.args);
      return true;
    }
    return false;
  }
};

struct Server {
  Server() : shell(config(), monitors) {
    shell.set_command_handler(&handler);
    control.add_verb("echo", [](const Json& a) -> Result<Json> { return a; });
    shell.enable_control(&control);
    BridgeLimits limits;
    limits.request_read_time = std::chrono::milliseconds(200);
    limits.max_message = 1 << 20;
    shell.set_limits(limits);
    (void)shell.create_configured_windows();
    (void)shell.start(0);
    loop = std::thread([this] { shell.run(); });
    loop.detach();  // lives as long as the process
    std::string url = shell.control_url();
    control_token = url.substr(url.find("token=") + 6);
  }
  FakeMonitors monitors;
  BridgeShell shell;
  Handler handler;
  ControlChannel control;
  std::thread loop;
  std::string control_token;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = new Server();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::replace_all(bytes, "@TOKEN@", server->shell.window_token("settings"));
  fuzz::replace_all(bytes, "@CONTROL@", server->control_token);
  fuzz::replace_all(bytes, "@PORT@", std::to_string(server->shell.port()));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server->shell.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Read until the bridge closes. It answers a whole request at once and closes what stays
  // incomplete or idle after its read time (200 ms here), so only a connection it never closes
  // waits on: libFuzzer's -timeout reports that input as a hang. A clock of our own here would
  // fail inputs the bridge serves correctly whenever a loaded machine delays its thread.
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer ticks
    if (n <= 0) break;
  }
  ::close(fd);
  return 0;
}

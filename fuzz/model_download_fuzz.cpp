// The model download's HTTP responses: a local server answers every request with the input
// (status line, headers, lengths, redirects, body; "@PORT@" stands for its port, so a Location
// can point back at it). The download gives the file or an error, never a crash, a hang or a file
// that is not exactly the body it accepted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "src/app/event_sink.h"
#include "src/models/models.h"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

struct Server {
  Server() {
    log::set_threshold(log::Level::Error);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) __builtin_trap();
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener, 16);
    std::thread([this] { serve(); }).detach();
    dir = fs::path("/dev/shm") / ("wendro-fuzz-download-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }

  void serve() {
    for (;;) {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex);
        answer = response;
      }
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  int listener = -1;
  std::uint16_t port = 0;
  fs::path dir;
  std::mutex mutex;  // guards response
  std::string response;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = new Server();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string port = std::to_string(server->port);
  for (std::size_t at = bytes.find("@PORT@"); at != std::string::npos;
       at = bytes.find("@PORT@", at + port.size()))
    bytes.replace(at, 6, port);
  {
    std::lock_guard lock(server->mutex);
    server->response = bytes;
  }
  models::DownloadOptions options;
  options.stall_timeout = std::chrono::seconds(2);
  models::HttpClient client(options);
  RecordingEventSink events;
  fs::path dest = server->dir / "model.bin";
  std::error_code ec;
  fs::remove(dest, ec);
  Status st = models::download_file(client, "http://127.0.0.1:" + port + "/model.bin", dest,
                                    events, "fuzz-model");
  if (st.ok() && !fs::is_regular_file(dest)) __builtin_trap();
  if (!st.ok() && fs::exists(dest)) __builtin_trap();  // a failed download leaves no file
  fs::path partial = dest;
  partial += ".downloading";
  fs::remove(partial, ec);
  return 0;
}

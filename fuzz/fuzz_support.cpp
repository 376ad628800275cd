/*
 * Gives the fuzz targets a scratch folder, placeholder substitution and a loopback HTTP server
 * with one canned answer. The server's constructor binds and listens before it detaches the
 * accepting thread, so clients can connect once it returns. That thread serves one connection at a
 * time and shares the answer with set_response() under a mutex.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace wendro::fuzz {

void quiet_logs() { log::set_threshold(log::Level::Error); }

namespace {

struct Scratch {
  Scratch() {
    // The pid keeps targets running in parallel out of each other's files.
    path = std::filesystem::path("/dev/shm") / ("wendro-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static Scratch scratch;
  return scratch.path;
}

std::filesystem::path write_scratch(std::string_view name, std::string_view bytes) {
  std::filesystem::path p = scratch_dir() / name;
  FILE* f = std::fopen(p.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
  return p;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so `to` may contain `from`: "a" to "aa" turns
  // "aba" into "aabaa" and ends.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

struct CannedHttpServer::State {
  int listener = -1;
  std::uint16_t port = 0;
  std::mutex mutex;  // guards response
  std::string response;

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
        // Copied under the lock and sent outside it, so a slow client never holds up
        // set_response().
        std::lock_guard lock(mutex);
        answer = response;
      }
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // Reads on until the client closes: closing with unread bytes, such as a request body, can
      // reset the connection and lose the answer.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
};

CannedHttpServer::CannedHttpServer() : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one at bind; getsockname() then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  socklen_t len = sizeof a;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len);
  s.port = ntohs(a.sin_port);
  ::listen(s.listener, 16);
  // serve() never returns, so the thread holds its own reference to the state, which thus outlives
  // the server object.
  std::thread([state = state_] { state->serve(); }).detach();
}

std::uint16_t CannedHttpServer::port() const { return state_->port; }

void CannedHttpServer::set_response(std::string bytes) {
  replace_all(bytes, "@PORT@", std::to_string(state_->port));
  std::lock_guard lock(state_->mutex);
  state_->response = std::move(bytes);
}

std::string CannedHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

}  // namespace wendro::fuzz

// libFuzzer's start-up hook, for every target.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wendro::fuzz::quiet_logs();
  return 0;
}

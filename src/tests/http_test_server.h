// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, with scripted misbehaviour:
// a status other than 200, no Content-Length, a connection dropped mid-body, a stall, a redirect,
// or raw bytes of the test's own (a malformed head, a trickle). Every connection is answered once
// and closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendro::testing {

class HttpTestServer {
 public:
  enum class Behaviour {
    Normal,      // head and whole body
    NoLength,    // whole body without Content-Length; the close ends it
    DropMidway,  // declares the full length, sends `send_bytes`, closes
    Stall,       // declares the full length, sends `send_bytes`, then sends nothing until stopped
    Silent,      // reads the request and never answers
    Raw,         // sends `body` as it is (status line and head included), then `trickle` every
                 // `pause` until the client goes or the server stops (when `trickle` is not empty)
  };

  struct Response {
    int status = 200;
    std::string reason = "OK";
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    Behaviour behaviour = Behaviour::Normal;
    std::size_t send_bytes = 0;  // for DropMidway and Stall
    std::vector<std::pair<std::string, std::string>> headers;
    std::string trickle;  // for Raw
    std::chrono::milliseconds pause{0};
  };

  // A Raw response: `bytes` at once, then `trickle` every `pause` when given.
  static Response raw(std::string bytes, std::string trickle = {},
                      std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    Response r;
    r.behaviour = Behaviour::Raw;
    r.body = std::make_shared<const std::string>(std::move(bytes));
    r.trickle = std::move(trickle);
    r.pause = pause;
    return r;
  }

  // Answers a request path; unknown paths get 404.
  using Handler = std::function<Response(const std::string& path)>;

  HttpTestServer() { start(); }
  ~HttpTestServer() { stop(); }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Serves `body` at `path` with the given behaviour.
  void serve(const std::string& path, std::string body, Behaviour behaviour = Behaviour::Normal,
             std::size_t send_bytes = 0) {
    Response r;
    r.body = std::make_shared<const std::string>(std::move(body));
    r.behaviour = behaviour;
    r.send_bytes = send_bytes;
    set(path, std::move(r));
  }
  void set(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Request paths in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // Closes the connections a Stall or a Silent response holds open now; later ones are held again.
  void release_held() { ++released_; }

  void stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

 private:
  void start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] {
        handle(fd);
        ::close(fd);
      });
    }
  }

  bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void handle(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      head.append(buf, static_cast<std::size_t>(r));
      if (head[0] == '\x16') {  // a TLS handshake: answer in plain HTTP, as plain servers do
        static constexpr char kBad[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        send_all(fd, kBad, sizeof kBad - 1);
        return;
      }
      if (head.size() > 65536) return;
    }
    // "GET /path HTTP/1.1"
    std::size_t sp1 = head.find(' ');
    std::size_t sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);

    Response r;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      if (auto it = routes_.find(path); it != routes_.end()) {
        r = it->second;
      } else if (handler_) {
        r = handler_(path);
      } else {
        r.status = 404;
        r.reason = "Not Found";
        r.body = std::make_shared<const std::string>("not found");
      }
    }

    if (r.behaviour == Behaviour::Silent) {
      hold_open(fd);
      return;
    }
    if (r.behaviour == Behaviour::Raw) {
      if (!send_all(fd, r.body->data(), r.body->size())) return;
      while (!r.trickle.empty() && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        int waited = ::poll(&p, 1, static_cast<int>(r.pause.count()));
        char buf[1024];
        if (waited > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;  // the client went
        if (!send_all(fd, r.trickle.data(), r.trickle.size())) return;
      }
      ::shutdown(fd, SHUT_WR);
      drain(fd);
      return;
    }
    const std::string& body = *r.body;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    if (r.behaviour != Behaviour::NoLength)
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out.data(), out.size())) return;

    switch (r.behaviour) {
      case Behaviour::Normal:
      case Behaviour::NoLength:
        send_all(fd, body.data(), body.size());
        ::shutdown(fd, SHUT_WR);
        drain(fd);
        return;
      case Behaviour::DropMidway:
        send_all(fd, body.data(), std::min(r.send_bytes, body.size()));
        return;  // closed by the caller without the rest
      case Behaviour::Stall:
        send_all(fd, body.data(), std::min(r.send_bytes, body.size()));
        hold_open(fd);
        return;
      case Behaviour::Silent:
      case Behaviour::Raw:
        return;
    }
  }

  // Keeps the connection open and silent until the client gives up, the server stops or the test
  // releases it.
  void hold_open(int fd) {
    char buf[1024];
    const unsigned held_at = released_;
    while (!stopping_ && released_ == held_at) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  // Waits briefly for the client to close, so the body is not cut by a reset.
  void drain(int fd) {
    char buf[1024];
    for (int i = 0; i < 100 && !stopping_; ++i) {
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 50);
      if (n > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> released_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards routes_, handler_, requests_, workers_
  std::map<std::string, Response> routes_;
  Handler handler_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace wendro::testing

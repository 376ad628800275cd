#include "platform/web/bridge_shell.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "base/log.h"
#include "platform/web/bridge_messages.h"

namespace wendro::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kTarget = "wendro_platform::bridge";
constexpr const char* kCookie = "wendro_token";
// The page's socket closes with this code when a newer page of the same window takes over.
constexpr std::uint16_t kReplacedCode = 4000;

void set_cloexec(int fd) {
  // A restart runs the program anew in this process; it must not inherit the listening socket.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

bool tokens_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// A WebSocket key is 16 bytes in Base64, sent once (RFC 6455, 4.2.1); Beast checks only that
// one is there and its length.
bool valid_websocket_key(const http::request<http::string_body>& req) {
  if (req.count(http::field::sec_websocket_key) != 1) return false;
  std::string_view key = sv(req[http::field::sec_websocket_key]);
  unsigned char bytes[18];
  std::size_t n = 0;
  const char* end = nullptr;
  return sodium_base642bin(bytes, sizeof bytes, key.data(), key.size(), nullptr, &n, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         end == key.data() + key.size() && n == 16;
}

// Closes a connection with a 503 for want of room. The answer goes out without waiting: a peer
// that does not take it loses nothing it asked for.
void refuse_busy(tcp::socket& socket) {
  static const std::string kBusy = [] {
    std::string body = "too many connections are open to the bridge\n";
    return fmt::format(
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Length: {}\r\n\r\n{}",
        body.size(), body);
  }();
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(net::buffer(kBusy.data(), kBusy.size()), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Refusals, which any local program can cause at will: the first of a kind is written at once,
// the ones after it within the interval are counted, and the count comes in one line when the
// interval ends.
class RefusalLog {
 public:
  explicit RefusalLog(net::io_context& ioc) : ioc_(ioc) {}

  void refused(int kind, std::string line, std::chrono::milliseconds interval) {
    const auto now = std::chrono::steady_clock::now();
    Kind& k = kinds_[kind];
    k.last = std::move(line);
    if (now >= k.until && k.held == 0) {
      log::warn(kTarget, "{}", k.last);
      k.until = now + interval;
      k.interval = interval;
      return;
    }
    if (k.held++ > 0) return;
    if (!k.timer) k.timer = std::make_unique<net::steady_timer>(ioc_);
    k.timer->expires_at(k.until);
    k.timer->async_wait([this, kind](beast::error_code ec) {
      if (!ec) summarise(kinds_[kind]);
    });
  }
  // What is still counted, when the bridge stops.
  void flush() {
    for (auto& [kind, k] : kinds_) summarise(k);
  }

 private:
  struct Kind {
    std::chrono::steady_clock::time_point until{};
    std::chrono::milliseconds interval{};
    std::uint64_t held = 0;
    std::string last;
    std::unique_ptr<net::steady_timer> timer;
  };
  static void summarise(Kind& k) {
    if (k.held == 0) return;
    log::warn(kTarget, "{} more refused like it within {} ms; the last: {}", k.held,
              k.interval.count(), k.last);
    k.held = 0;
  }

  net::io_context& ioc_;
  std::map<int, Kind> kinds_;
};

// ---------------------------------------------------------------- sessions

class HttpSession;
class PageSession;
using TokenlessList = std::list<std::weak_ptr<HttpSession>>;
class ControlSession;

// One open connection, counted from accept() until its last session object goes. An HTTP session
// hands its slot on to the WebSocket it becomes.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> count)
      : count_(std::move(count)) {
    ++*count_;
  }
  ConnectionSlot(ConnectionSlot&& o) noexcept : count_(std::move(o.count_)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (count_) --*count_;
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

struct BridgeShell::Impl {
  Impl(BridgeShell& s, const AssetTable& a) : shell(s), assets(a) {}

  BridgeShell& shell;
  const AssetTable& assets;
  BridgeLimits limits;
  // Shared with the answers of calls still running on worker threads, which may outlive the bridge.
  std::shared_ptr<net::io_context> ioc_ptr = std::make_shared<net::io_context>(1);
  net::io_context& ioc = *ioc_ptr;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> accept_backoff;
  // Held open so that, when the process runs out of descriptors, one can be freed to accept and
  // at once close the connection waiting, instead of leaving it queued and retrying in a loop.
  int spare_fd = -1;
  bool accept_starved = false;  // the last accept failed for want of descriptors
  std::size_t connection_cap = 0;  // limits.max_connections held below the descriptor limit
  std::shared_ptr<std::atomic<std::size_t>> connections =
      std::make_shared<std::atomic<std::size_t>>(0);
  // Connections that have not shown a token yet, oldest first (network thread only). Shared with
  // the sessions, which take themselves out when they end, whenever that is.
  std::shared_ptr<TokenlessList> tokenless = std::make_shared<TokenlessList>();
  RefusalLog refusals{ioc};
  std::thread thread;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> started{false};
  ControlChannel* control = nullptr;
  std::string control_token;

  mutable std::mutex mutex;  // guards tokens, pages, generation and announce
  std::map<std::string, std::string, std::less<>> tokens;  // label -> token
  struct Page {
    std::weak_ptr<PageSession> session;
    std::uint64_t generation = 0;
  };
  std::map<std::string, Page, std::less<>> pages;  // label -> its connected page
  std::uint64_t generation = 0;
  std::function<void(std::string_view)> announce;

  std::string host() const { return fmt::format("127.0.0.1:{}", port.load()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port.load()); }

  std::optional<std::string> label_for(std::string_view token) const {
    std::lock_guard lock(mutex);
    for (const auto& [label, t] : tokens)
      if (tokens_equal(t, token)) return label;
    return std::nullopt;
  }

  void accept();
  void accepted(tcp::socket socket);
  void accept_failed(const beast::error_code& ec);
  std::uint64_t attach(const std::string& label, const std::shared_ptr<PageSession>& s);
  void detach(const std::string& label, std::uint64_t generation);
  void page_message(const std::shared_ptr<PageSession>& s, const std::string& text);
  void send_to(std::string_view label, std::string message);
};

// A text WebSocket served on the network thread. Beast allows one write in flight, so messages
// wait in order behind it, up to the limits of what may wait. Derived gets on_open() once the
// upgrade is accepted, on_message() for each message read and on_read_end() when reading stops.
// One class for both kinds of socket, not a template over them: Beast's asynchronous operations
// are instantiated once, not once per kind, and they are most of what this file takes to compile.
class MessageSocket : public std::enable_shared_from_this<MessageSocket> {
 public:
  virtual ~MessageSocket() = default;

  // `early` holds what the peer sent after the request, read with it: the first frames.
  void accept(http::request<http::string_body> req, std::string early) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(impl_.limits.max_message);
    auto opened = [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->on_open();
    };
    if (early.empty()) return ws_.async_accept(req, opened);
    // Beast takes bytes already received only with the request they follow, which it parses
    // again; the frames after it stay in its read buffer.
    std::ostringstream raw;
    raw << req;
    std::string received = std::move(raw).str() + early;
    ws_.async_accept(net::buffer(received), opened);  // copied before it returns
  }

 protected:
  MessageSocket(tcp::socket socket, ConnectionSlot slot, BridgeShell::Impl& impl)
      : ws_(std::move(socket)), slot_(std::move(slot)), impl_(impl) {
    // A message goes out as one frame in one write, and without Nagle's delay: split in frames,
    // or with a short tail after a long one, its last bytes waited for the peer's delayed ACK
    // (some 40 ms on loopback).
    ws_.auto_fragment(false);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
  }

  virtual void on_open() = 0;
  virtual void on_message(const std::string& text) = 0;
  virtual void on_read_end() = 0;

  void queue(std::string message) {
    if (dropped_) return;
    if (!outbox_.empty() && (outbox_.size() >= impl_.limits.max_queued_messages ||
                             queued_bytes_ + message.size() > impl_.limits.max_queued_bytes)) {
      drop(fmt::format("{} messages ({} bytes) wait unread", outbox_.size(), queued_bytes_));
      return;
    }
    queued_bytes_ += message.size();
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1) write();
  }

  // A call handed to the application; reading pauses while too many wait for their answers.
  void call_started() { ++in_flight_; }
  void call_answered() {
    if (in_flight_ > 0) --in_flight_;
    if (read_paused_ && in_flight_ < impl_.limits.max_calls_in_flight) {
      auto self = std::move(paused_self_);
      read_paused_ = false;
      read();
    }
  }

  void read() {
    if (dropped_) return end_reading();
    if (in_flight_ >= impl_.limits.max_calls_in_flight) {
      // No read outstanding holds the session now, and the answers only know it weakly.
      read_paused_ = true;
      paused_self_ = shared_from_this();
      return;
    }
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      MessageSocket& me = *self;
      if (ec) {
        if (ec == websocket::error::message_too_big)
          log::warn(kTarget, "Closed a socket whose message passed {} bytes",
                    me.impl_.limits.max_message);
        me.end_reading();
        return;
      }
      std::string text = beast::buffers_to_string(me.buffer_.data());
      me.buffer_.consume(me.buffer_.size());
      self->on_message(text);
      me.read();
    });
  }

  bool dropped() const { return dropped_; }

  websocket::stream<beast::tcp_stream> ws_;

 private:
  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      MessageSocket& me = *self;
                      if (ec) {
                        me.outbox_.clear();
                        me.queued_bytes_ = 0;
                        return;
                      }
                      me.queued_bytes_ -= me.outbox_.front().size();
                      me.outbox_.pop_front();
                      if (!me.outbox_.empty()) me.write();
                    });
  }

  // A peer that does not read gets no close handshake (it would wait behind the stuck write):
  // the connection is cut and what waited for it is freed.
  void drop(const std::string& why) {
    dropped_ = true;
    log::warn(kTarget, "Closed a socket that does not read its answers: {}", why);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // A read in progress ends with an error and reports the end itself; a paused one cannot.
    if (read_paused_) {
      auto self = std::move(paused_self_);
      read_paused_ = false;
      self->end_reading();
    }
  }

  void end_reading() {
    if (read_ended_) return;
    read_ended_ = true;
    on_read_end();
  }

  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_ = 0;
  bool read_paused_ = false;
  std::shared_ptr<MessageSocket> paused_self_;  // holds the session while its reading is paused
  bool dropped_ = false;
  bool read_ended_ = false;
  ConnectionSlot slot_;

 protected:
  BridgeShell::Impl& impl_;
};

class PageSession : public MessageSocket {
 public:
  PageSession(tcp::socket socket, ConnectionSlot slot, std::string label, BridgeShell::Impl& impl)
      : MessageSocket(std::move(socket), std::move(slot), impl), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  // True once: the first answer to this page (a page that loaded and talks to the core).
  bool first_answer() { return !answered_once_.exchange(true); }

  // On the network thread.
  void send(std::string message) {
    if (closing_) return;
    queue(std::move(message));
  }
  // The answer to a call of this page (`message` empty: the call went without one).
  void answer(std::string message) {
    if (!message.empty()) send(std::move(message));
    call_answered();
  }
  void started_call() { call_started(); }

  void close(std::uint16_t code, std::string reason) {
    if (closing_ || dropped()) return;
    closing_ = true;
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  std::shared_ptr<PageSession> self() {
    return std::static_pointer_cast<PageSession>(shared_from_this());
  }

  void on_open() override {
    generation_ = impl_.attach(label_, self());
    send(Json{{"window", label_}, {"system", impl_.shell.system()}}.dump());
    read();
  }
  void on_message(const std::string& text) override { impl_.page_message(self(), text); }
  void on_read_end() override { impl_.detach(label_, generation_); }

  std::string label_;
  std::uint64_t generation_ = 0;
  bool closing_ = false;
  std::atomic<bool> answered_once_{false};
};

// The answer to one page call, sent back over the page's socket from whatever thread answers.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(std::weak_ptr<PageSession> session, Json id, std::string command,
                  std::shared_ptr<net::io_context> ioc)
      : session_(std::move(session)), id_(std::move(id)), command_(std::move(command)),
        ioc_(std::move(ioc)) {}
  // A call dropped unanswered still frees its place among the socket's calls in flight.
  ~BridgeResponder() override {
    if (!answered_.load()) post(std::string());
  }

  void resolve(const Json& value) override { send(Json{{"id", id_}, {"result", value}}.dump()); }
  void resolve_json_text(std::string text) override {
    if (!Json::accept(text)) {
      reject("the command's result is not valid JSON");
      return;
    }
    send(fmt::format("{{\"id\":{},\"result\":{}}}", id_.dump(), text));
  }
  void reject(std::string message) override {
    send(Json{{"id", id_}, {"error", message}}.dump(-1, ' ', false,
                                                      Json::error_handler_t::replace));
  }
  bool answered() const override { return answered_.load(); }

 private:
  void send(std::string message) {
    if (answered_.exchange(true)) return;
    post(std::move(message));
  }
  void post(std::string message) {
    net::post(*ioc_, [w = session_, message = std::move(message), command = command_]() mutable {
      auto s = w.lock();
      if (!s) return;
      if (!message.empty() && s->first_answer())
        log::info(kTarget, "First call of window {} answered: {}", s->label(), command);
      s->answer(std::move(message));
    });
  }
  std::weak_ptr<PageSession> session_;
  Json id_;
  std::string command_;
  std::shared_ptr<net::io_context> ioc_;
  std::atomic<bool> answered_{false};
};

class ControlSession : public MessageSocket {
 public:
  ControlSession(tcp::socket socket, ConnectionSlot slot, BridgeShell::Impl& impl)
      : MessageSocket(std::move(socket), std::move(slot), impl) {}

  void send(std::string message) { queue(std::move(message)); }
  void answer(std::string message) {
    send(std::move(message));
    call_answered();
  }

 private:
  void on_open() override { read(); }
  void on_read_end() override {}

  void on_message(const std::string& text) override {
    DecodedControlCall d = decode_control_call(text);
    if (!d.ok) {
      send(Json{{"id", d.refusal.id}, {"error", d.refusal.message}}.dump());
      return;
    }
    // Verbs run on the main thread, in order with the pages' calls and the shortcut handlers.
    std::weak_ptr<ControlSession> weak = std::static_pointer_cast<ControlSession>(shared_from_this());
    call_started();
    impl_.shell.post([this_impl = &impl_, weak, call = std::move(d.call)] {
      Result<Json> r = this_impl->control->run(call.verb, call.args);
      std::string reply = r.ok() ? Json{{"id", call.id}, {"result", *r}}.dump()
                                 : Json{{"id", call.id}, {"error", r.error()}}.dump();
      net::post(this_impl->ioc, [weak, reply = std::move(reply)]() mutable {
        if (auto s = weak.lock()) s->answer(std::move(reply));
      });
    });
  }
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ConnectionSlot slot, BridgeShell::Impl& impl)
      : stream_(std::move(socket)), slot_(std::move(slot)), impl_(impl),
        token_deadline_(std::chrono::steady_clock::now() + impl.limits.token_time) {}
  ~HttpSession() { shown_token(); }

  // Counted among the connections without a token until one is shown.
  void run(std::shared_ptr<TokenlessList> list, TokenlessList::iterator at) {
    tokenless_list_ = std::move(list);
    tokenless_ = at;
    read();
  }
  // Closed to make room: the oldest connection that has not shown a token.
  void evict() {
    tokenless_.reset();
    refuse_busy(stream_.socket());
  }

 private:
  void shown_token() {
    if (!tokenless_) return;
    tokenless_list_->erase(*tokenless_);
    tokenless_.reset();
  }

  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    // One clock for the whole request, so a client that trickles its header a byte at a time
    // holds its connection no longer than one that sends nothing; one clock for the token too.
    if (tokenless_)
      stream_.expires_at(std::min(token_deadline_,
                                  std::chrono::steady_clock::now() + impl_.limits.request_read_time));
    else
      stream_.expires_after(impl_.limits.request_read_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->read_failed(ec);
                       self->handle(self->parser_->release());
                     });
  }

  void read_failed(const beast::error_code& ec) {
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      http::request<http::string_body> req;
      req.keep_alive(false);
      bool header = ec == http::error::header_limit;
      std::string why = header ? "the request's header passes 16 KiB"
                               : "the request's body passes 64 KiB";
      impl_.refusals.refused(header ? 431 : 413, fmt::format("Refused a request: {}", why),
                             impl_.limits.refusal_log_interval);
      return reply(req,
                   header ? http::status::request_header_fields_too_large
                          : http::status::payload_too_large,
                   why + "\n", "text/plain; charset=utf-8",
                   content_security_policy(impl_.port, ""));
    }
    // Quiet: a flood of idle connections would otherwise flood the log too.
    if (ec == beast::error::timeout)
      log::debug(kTarget, "Closed a connection whose request did not arrive within {} ms",
                 impl_.limits.request_read_time.count());
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  using Response = http::response<http::string_body>;

  void reply(const http::request<http::string_body>& req, http::status status,
             std::string body, std::string content_type, std::string csp,
             std::optional<std::string> cookie = std::nullopt) {
    auto res = std::make_shared<Response>(status, req.version());
    res->set(http::field::server, "wendro");
    res->set(http::field::content_type, content_type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Referrer-Policy", "no-referrer");
    res->set("Cross-Origin-Resource-Policy", "same-origin");
    res->set("Content-Security-Policy", csp);
    if (cookie)
      res->set(http::field::set_cookie,
               fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, *cookie));
    res->keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res->content_length(body.size());
    } else {
      res->body() = std::move(body);
      res->prepare_payload();
    }
    bool keep = res->keep_alive();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
                        if (ec || !keep) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  void refuse(const http::request<http::string_body>& req, http::status status,
              std::string why) {
    impl_.refusals.refused(static_cast<int>(status),
                           fmt::format("Refused {} {}: {}", std::string(req.method_string()),
                                       parse_target(sv(req.target())).path, why),
                           impl_.limits.refusal_log_interval);
    reply(req, status, why + "\n", "text/plain; charset=utf-8",
          content_security_policy(impl_.port, ""));
  }

  // Hands the connection over to a WebSocket session of type S.
  template <typename S, typename... Args>
  void upgrade(http::request<http::string_body> req, Args&&... args) {
    set_cloexec(stream_.socket().native_handle());
    stream_.expires_never();
    std::string early = beast::buffers_to_string(buffer_.data());
    std::make_shared<S>(stream_.release_socket(), std::move(slot_), std::forward<Args>(args)...)
        ->accept(std::move(req), std::move(early));
  }

  void handle(http::request<http::string_body> req) {
    std::string host(req[http::field::host]);
    if (host != impl_.host())
      return refuse(req, http::status::forbidden,
                    fmt::format("Host \"{}\" is refused: only {} is served", host, impl_.host()));
    bool has_origin = req.find(http::field::origin) != req.end();
    std::string origin(req[http::field::origin]);
    if (has_origin && origin != impl_.origin())
      return refuse(req, http::status::forbidden,
                    fmt::format("Origin \"{}\" is refused: only {} may call", origin,
                                impl_.origin()));
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return refuse(req, http::status::method_not_allowed, "only GET and HEAD are served");

    Target t = parse_target(sv(req.target()));
    auto query_token = t.query.find("token");
    std::string token = query_token != t.query.end() ? query_token->second : std::string();

    if (t.path == "/ws") {
      if (!websocket::is_upgrade(req))
        return refuse(req, http::status::bad_request, "/ws takes only a WebSocket");
      if (!has_origin)
        return refuse(req, http::status::forbidden, "a page's connection must carry its Origin");
      auto label = impl_.label_for(token);
      if (!label) return refuse(req, http::status::forbidden, "missing or invalid window token");
      shown_token();
      if (!valid_websocket_key(req)) return refuse(req, http::status::bad_request, kBadKey);
      return upgrade<PageSession>(std::move(req), *label, impl_);
    }
    if (t.path == "/control") {
      if (!impl_.control || !websocket::is_upgrade(req) ||
          !tokens_equal(token, impl_.control_token))
        return refuse(req, http::status::forbidden, "missing or invalid control token");
      shown_token();
      if (!valid_websocket_key(req)) return refuse(req, http::status::bad_request, kBadKey);
      return upgrade<ControlSession>(std::move(req), impl_);
    }

    // Pages and their assets: the page address carries the token; the page's own requests carry
    // the cookie set when the page was served.
    bool from_query = !token.empty();
    if (!from_query) token = cookie_value(sv(req[http::field::cookie]), kCookie);
    if (token.empty() || !impl_.label_for(token))
      return refuse(req, http::status::forbidden, "missing or invalid window token");
    shown_token();
    auto asset = resolve_asset(impl_.assets, t.path);
    if (!asset)
      return refuse(req, http::status::not_found, asset.error());
    bool page = asset->key.ends_with(".html");
    std::string csp = content_security_policy(impl_.port, page ? asset->body : "");
    std::optional<std::string> cookie;
    if (page && from_query) cookie = token;
    reply(req, http::status::ok, std::move(asset->body), asset->content_type, std::move(csp),
          std::move(cookie));
  }

  static constexpr const char* kBadKey =
      "Sec-WebSocket-Key must be given once, as 16 bytes in Base64";

  beast::tcp_stream stream_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BridgeShell::Impl& impl_;
  std::chrono::steady_clock::time_point token_deadline_;
  std::shared_ptr<TokenlessList> tokenless_list_;
  std::optional<TokenlessList::iterator> tokenless_;
};

// ---------------------------------------------------------------- the server

void BridgeShell::Impl::accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) return accept_failed(ec);
    if (accept_starved) log::info(kTarget, "Accepting connections again");
    accept_starved = false;
    accepted(std::move(socket));
    accept();
  });
}

void BridgeShell::Impl::accepted(tcp::socket socket) {
  set_cloexec(socket.native_handle());
  if (connections->load() >= connection_cap) {
    // Refused before reading anything, so a flood of idle connections costs one descriptor each
    // only for this moment.
    refuse_busy(socket);
    static std::atomic<std::uint64_t> refused{0};
    std::uint64_t n = ++refused;
    if ((n & (n - 1)) == 0)  // 1st, 2nd, 4th, 8th...: a flood does not flood the log too
      log::warn(kTarget, "Refused a connection: {} are open, the most the bridge takes ({} so far)",
                connections->load(), n);
    return;
  }
  auto session = std::make_shared<HttpSession>(std::move(socket), ConnectionSlot(connections), *this);
  session->run(tokenless, tokenless->insert(tokenless->end(), session));
  // An eighth of the connections stays for those that have shown a token (the windows' pages).
  if (tokenless->size() > connection_cap - connection_cap / 8) {
    auto oldest = tokenless->front().lock();
    tokenless->pop_front();
    if (oldest) oldest->evict();
  }
}

void BridgeShell::Impl::accept_failed(const beast::error_code& ec) {
  bool out_of_descriptors = ec == net::error::no_descriptors || ec.value() == ENFILE ||
                            ec == net::error::no_buffer_space || ec == net::error::no_memory;
  if (!out_of_descriptors) return accept();  // the peer gave up before we took it: take the next
  if (!accept_starved)
    log::warn(kTarget, "Cannot accept connections: {}; refusing them until descriptors are free",
              ec.message());
  accept_starved = true;
  // Free the spare descriptor to take the waiting connection and close it, so that its client
  // hears a refusal rather than nothing; then wait before trying again instead of spinning.
  beast::error_code ignored;
  acceptor->non_blocking(true, ignored);  // the accepts below must never wait
  for (int i = 0; i < 64 && spare_fd >= 0; ++i) {
    ::close(spare_fd);
    beast::error_code none_waiting;
    tcp::socket s = acceptor->accept(none_waiting);
    if (!none_waiting) {
      s.shutdown(tcp::socket::shutdown_both, ignored);
      s.close(ignored);
    }
    spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none_waiting) break;
  }
  accept_backoff->expires_after(std::chrono::milliseconds(100));
  accept_backoff->async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec && acceptor->is_open()) accept();
  });
}

std::uint64_t BridgeShell::Impl::attach(const std::string& label,
                                        const std::shared_ptr<PageSession>& s) {
  std::shared_ptr<PageSession> old;
  std::uint64_t gen;
  {
    std::lock_guard lock(mutex);
    gen = ++generation;
    Page& p = pages[label];
    old = p.session.lock();
    p = {s, gen};
  }
  // A new page of the window starts with no subscriptions; the old page is told to stop.
  shell.drop_listeners(label);
  if (old) old->close(kReplacedCode, "replaced by a newer page of this window");
  (void)shell.registry().set_page_connected(label, true);
  log::info(kTarget, "Page of window {} connected", label);
  return gen;
}

void BridgeShell::Impl::detach(const std::string& label, std::uint64_t gen) {
  {
    std::lock_guard lock(mutex);
    auto it = pages.find(label);
    if (it == pages.end() || it->second.generation != gen) return;
    pages.erase(it);
  }
  shell.drop_listeners(label);
  (void)shell.registry().set_page_connected(label, false);
}

void BridgeShell::Impl::page_message(const std::shared_ptr<PageSession>& s,
                                     const std::string& text) {
  DecodedPageCall d = decode_page_call(text);
  if (!d.ok) {
    s->send(Json{{"id", d.refusal.id}, {"error", d.refusal.message}}.dump());
    return;
  }
  s->started_call();
  auto responder = std::make_shared<BridgeResponder>(s, std::move(d.call.id), d.call.cmd, ioc_ptr);
  shell.call(s->label(), std::move(d.call.cmd), std::move(d.call.args), d.call.bytes,
             std::move(responder));
}

void BridgeShell::Impl::send_to(std::string_view label, std::string message) {
  std::weak_ptr<PageSession> w;
  {
    std::lock_guard lock(mutex);
    auto it = pages.find(label);
    if (it == pages.end()) return;
    w = it->second.session;
  }
  net::post(ioc, [w, message = std::move(message)]() mutable {
    if (auto s = w.lock()) s->send(std::move(message));
  });
}

// ---------------------------------------------------------------- BridgeShell

BridgeShell::BridgeShell(ShellConfig config, Monitors& monitors, const AssetTable& assets)
    : ShellCore(std::move(config), monitors), impl_(std::make_unique<Impl>(*this, assets)) {}

BridgeShell::~BridgeShell() { stop(); }

void BridgeShell::enable_control(ControlChannel* channel) {
  impl_->control = channel;
  impl_->control_token = channel ? random_token() : std::string();
  keep_emitted_events(channel != nullptr);  // its "events" verb reads them
}

void BridgeShell::set_announcer(std::function<void(std::string_view)> announce) {
  std::lock_guard lock(impl_->mutex);
  impl_->announce = std::move(announce);
}

Status BridgeShell::start(std::uint16_t port) {
  if (impl_->started) return err("the bridge is already running");
  beast::error_code ec;
  auto fail = [&](const char* what) {
    return err(fmt::format("Failed to listen on 127.0.0.1:{}: {} ({})", port, ec.message(), what));
  };
  impl_->acceptor.emplace(impl_->ioc);
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor->open(ep.protocol(), ec);
  if (ec) return fail("open");
  set_cloexec(impl_->acceptor->native_handle());
  impl_->acceptor->set_option(net::socket_base::reuse_address(true), ec);
  impl_->acceptor->bind(ep, ec);
  if (ec) return fail("bind");
  impl_->acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  impl_->port = impl_->acceptor->local_endpoint().port();
  std::size_t soft = raise_descriptor_limit();
  const BridgeLimits& l = impl_->limits;
  impl_->connection_cap =
      std::min(l.max_connections, soft > l.descriptor_reserve * 2 ? soft - l.descriptor_reserve
                                                                   : soft / 2);
  if (impl_->spare_fd < 0) impl_->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  impl_->accept_backoff.emplace(impl_->ioc);
  impl_->started = true;
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
  log::info(kTarget, "Serving the pages on http://127.0.0.1:{}", impl_->port.load());

  std::function<void(std::string_view)> announce;
  {
    std::lock_guard lock(impl_->mutex);
    announce = impl_->announce;
  }
  if (announce) {
    for (const auto& w : windows()) announce(fmt::format("window {} {}", w.label, window_url(w.label)));
    if (impl_->control) announce(fmt::format("control {}", control_url()));
  }
  return {};
}

void BridgeShell::stop() {
  if (!impl_->started.exchange(false)) return;
  net::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->refusals.flush();
  if (impl_->spare_fd >= 0) ::close(impl_->spare_fd);
  impl_->spare_fd = -1;
}

void BridgeShell::set_limits(const BridgeLimits& limits) { impl_->limits = limits; }

std::size_t BridgeShell::connections() const { return impl_->connections->load(); }

std::size_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

std::uint16_t BridgeShell::port() const { return impl_->port; }

std::string BridgeShell::origin() const { return impl_->origin(); }

std::string BridgeShell::window_token(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->tokens.find(label);
  return it == impl_->tokens.end() ? std::string() : it->second;
}

std::string BridgeShell::window_url(std::string_view label) const {
  auto st = window_state(label);
  std::string token = window_token(label);
  if (!st || token.empty()) return {};
  std::string page = st->url;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  char sep = page.find('?') == std::string::npos ? '?' : '&';
  return fmt::format("http://127.0.0.1:{}/{}{}token={}", impl_->port.load(), page, sep, token);
}

std::string BridgeShell::socket_path(std::string_view label) const {
  std::string token = window_token(label);
  return token.empty() ? std::string() : "/ws?token=" + token;
}

std::string BridgeShell::control_url() const {
  if (!impl_->control) return {};
  return fmt::format("ws://127.0.0.1:{}/control?token={}", impl_->port.load(),
                     impl_->control_token);
}

void BridgeShell::deliver(std::string_view label, std::string_view event,
                          const std::string& payload_json) {
  impl_->send_to(label, fmt::format("{{\"event\":{},\"payload\":{}}}",
                                    Json(std::string(event)).dump(), payload_json));
}

void BridgeShell::window_created(const WindowState& state) {
  std::function<void(std::string_view)> announce;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tokens[state.label] = random_token();
    announce = impl_->announce;
  }
  if (announce && impl_->started)
    announce(fmt::format("window {} {}", state.label, window_url(state.label)));
}

void BridgeShell::window_destroyed(std::string_view label) {
  std::weak_ptr<PageSession> page;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tokens.erase(std::string(label));
    auto it = impl_->pages.find(label);
    if (it != impl_->pages.end()) {
      page = it->second.session;
      impl_->pages.erase(it);
    }
  }
  net::post(impl_->ioc, [page] {
    if (auto s = page.lock()) s->close(websocket::close_code::normal, "window closed");
  });
}

}  // namespace wendro::platform

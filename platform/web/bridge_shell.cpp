#include "platform/web/bridge_shell.h"

#include <fcntl.h>
#include <sys/random.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "base/log.h"

namespace wendro::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kTarget = "wendro_platform::bridge";
constexpr const char* kCookie = "wendro_token";
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// The page's socket closes with this code when a newer page of the same window takes over.
constexpr std::uint16_t kReplacedCode = 4000;

void set_cloexec(int fd) {
  // A restart runs the program anew in this process; it must not inherit the listening socket.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

Target parse_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    t.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return t;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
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

// ---------------------------------------------------------------- sessions

class PageSession;
class ControlSession;

struct BridgeShell::Impl {
  Impl(BridgeShell& s, const AssetTable& a) : shell(s), assets(a) {}

  BridgeShell& shell;
  const AssetTable& assets;
  // Shared with the answers of calls still running on worker threads, which may outlive the bridge.
  std::shared_ptr<net::io_context> ioc_ptr = std::make_shared<net::io_context>(1);
  net::io_context& ioc = *ioc_ptr;
  std::optional<tcp::acceptor> acceptor;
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
  std::uint64_t attach(const std::string& label, const std::shared_ptr<PageSession>& s);
  void detach(const std::string& label, std::uint64_t generation);
  void page_message(const std::shared_ptr<PageSession>& s, const std::string& text);
  void send_to(std::string_view label, std::string message);
};

// A text WebSocket served on the network thread. Beast allows one write in flight, so messages
// wait in order behind it. Derived gets on_open() once the upgrade is accepted, on_message() for
// each message read and on_read_end() when reading stops.
template <typename Derived>
class MessageSocket : public std::enable_shared_from_this<Derived> {
 public:
  void accept(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->on_open();
    });
  }

 protected:
  explicit MessageSocket(tcp::socket socket) : ws_(std::move(socket)) {}

  void queue(std::string message) {
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1) write();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      MessageSocket& me = *self;
      if (ec) {
        self->on_read_end();
        return;
      }
      std::string text = beast::buffers_to_string(me.buffer_.data());
      me.buffer_.consume(me.buffer_.size());
      self->on_message(text);
      me.read();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;

 private:
  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      MessageSocket& me = *self;
                      if (ec) {
                        me.outbox_.clear();
                        return;
                      }
                      me.outbox_.pop_front();
                      if (!me.outbox_.empty()) me.write();
                    });
  }

  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
};

class PageSession : public MessageSocket<PageSession> {
 public:
  PageSession(tcp::socket socket, std::string label, BridgeShell::Impl& impl)
      : MessageSocket(std::move(socket)), label_(std::move(label)), impl_(impl) {}

  const std::string& label() const { return label_; }

  // On the network thread.
  void send(std::string message) {
    if (closing_) return;
    queue(std::move(message));
  }

  void close(std::uint16_t code, std::string reason) {
    if (closing_) return;
    closing_ = true;
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  friend class MessageSocket<PageSession>;

  void on_open() {
    generation_ = impl_.attach(label_, shared_from_this());
    send(Json{{"window", label_}}.dump());
    read();
  }
  void on_message(const std::string& text) { impl_.page_message(shared_from_this(), text); }
  void on_read_end() { impl_.detach(label_, generation_); }

  std::string label_;
  std::uint64_t generation_ = 0;
  bool closing_ = false;
  BridgeShell::Impl& impl_;
};

// The answer to one page call, sent back over the page's socket from whatever thread answers.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(std::weak_ptr<PageSession> session, Json id,
                  std::shared_ptr<net::io_context> ioc)
      : session_(std::move(session)), id_(std::move(id)), ioc_(std::move(ioc)) {}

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
    net::post(*ioc_, [w = session_, message = std::move(message)]() mutable {
      if (auto s = w.lock()) s->send(std::move(message));
    });
  }
  std::weak_ptr<PageSession> session_;
  Json id_;
  std::shared_ptr<net::io_context> ioc_;
  std::atomic<bool> answered_{false};
};

class ControlSession : public MessageSocket<ControlSession> {
 public:
  ControlSession(tcp::socket socket, BridgeShell::Impl& impl)
      : MessageSocket(std::move(socket)), impl_(impl) {}

  void send(std::string message) { queue(std::move(message)); }

 private:
  friend class MessageSocket<ControlSession>;

  void on_open() { read(); }
  void on_read_end() {}

  void on_message(const std::string& text) {
    Json msg = Json::parse(text, nullptr, false);
    Json id = msg.is_object() && msg.contains("id") ? msg["id"] : Json(nullptr);
    if (!msg.is_object() || !msg.contains("verb") || !msg["verb"].is_string()) {
      send(Json{{"id", id}, {"error", "a control message needs a `verb` string"}}.dump());
      return;
    }
    std::string verb = msg["verb"].get<std::string>();
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    // Verbs run on the main thread, in order with the pages' calls and the shortcut handlers.
    std::weak_ptr<ControlSession> weak = shared_from_this();
    impl_.shell.post([this_impl = &impl_, weak, verb, args, id] {
      Result<Json> r = this_impl->control->run(verb, args);
      std::string reply = r.ok() ? Json{{"id", id}, {"result", *r}}.dump()
                                 : Json{{"id", id}, {"error", r.error()}}.dump();
      net::post(this_impl->ioc, [weak, reply = std::move(reply)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(reply));
      });
    });
  }

  BridgeShell::Impl& impl_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, BridgeShell::Impl& impl) : stream_(std::move(socket)), impl_(impl) {}

  void run() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         beast::error_code ignored;
                         self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                         return;
                       }
                       self->handle(self->parser_->release());
                     });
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
    log::warn(kTarget, "Refused {} {}: {}", std::string(req.method_string()),
              parse_target(sv(req.target())).path, why);
    reply(req, status, why + "\n", "text/plain; charset=utf-8",
          content_security_policy(impl_.port, ""));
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
      set_cloexec(stream_.socket().native_handle());
      stream_.expires_never();
      std::make_shared<PageSession>(stream_.release_socket(), *label, impl_)->accept(std::move(req));
      return;
    }
    if (t.path == "/control") {
      if (!impl_.control || !websocket::is_upgrade(req) ||
          !tokens_equal(token, impl_.control_token))
        return refuse(req, http::status::forbidden, "missing or invalid control token");
      set_cloexec(stream_.socket().native_handle());
      stream_.expires_never();
      std::make_shared<ControlSession>(stream_.release_socket(), impl_)->accept(std::move(req));
      return;
    }

    // Pages and their assets: the page address carries the token; the page's own requests carry
    // the cookie set when the page was served.
    bool from_query = !token.empty();
    if (!from_query) token = cookie_value(sv(req[http::field::cookie]), kCookie);
    if (token.empty() || !impl_.label_for(token))
      return refuse(req, http::status::forbidden, "missing or invalid window token");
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

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BridgeShell::Impl& impl_;
};

// ---------------------------------------------------------------- the server

void BridgeShell::Impl::accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (!ec) {
      set_cloexec(socket.native_handle());
      std::make_shared<HttpSession>(std::move(socket), *this)->run();
    }
    accept();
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
  Json msg = Json::parse(text, nullptr, false);
  auto fail = [&](const Json& id, const char* why) {
    s->send(Json{{"id", id}, {"error", why}}.dump());
  };
  if (!msg.is_object()) return fail(nullptr, "a message must be a JSON object");
  if (!msg.contains("id") || !(msg["id"].is_number() || msg["id"].is_string()))
    return fail(nullptr, "a call needs an `id` number or string");
  Json id = msg["id"];
  if (!msg.contains("cmd") || !msg["cmd"].is_string())
    return fail(id, "a call needs a `cmd` string");
  bool bytes = msg.contains("bytes");
  Json args = bytes ? Json(nullptr) : (msg.contains("args") ? msg["args"] : Json::object());
  auto responder = std::make_shared<BridgeResponder>(s, id, ioc_ptr);
  shell.call(s->label(), msg["cmd"].get<std::string>(), std::move(args), bytes,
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

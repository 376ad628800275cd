// A small client for tests of the bridge: one WebSocket with per-read time limits, and one-shot HTTP
// requests, both with the Host and Origin headers under the test's control.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace wendro::testing {

namespace ws_detail {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
}  // namespace ws_detail

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  std::string csp;
  std::string set_cookie;
};

// GET (or `method`) of `target` from 127.0.0.1:`port`; `host` "" means "127.0.0.1:<port>", and an
// empty `origin` sends none.
inline HttpReply http_get(std::uint16_t port, const std::string& target, std::string host = "",
                          const std::string& origin = "", const std::string& cookie = "",
                          boost::beast::http::verb method = boost::beast::http::verb::get) {
  using namespace ws_detail;
  HttpReply out;
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(5));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(method, target, 11);
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    out.content_type = std::string(res[http::field::content_type]);
    out.csp = std::string(res["Content-Security-Policy"]);
    out.set_cookie = std::string(res[http::field::set_cookie]);
  } catch (const std::exception&) {
  }
  return out;
}

class WsClient {
 public:
  // Connects and performs the handshake; false when the server refused it (`refusal` then holds
  // the HTTP status, e.g. 403).
  bool connect(std::uint16_t port, const std::string& target, std::string origin,
               std::string host = "") {
    using namespace ws_detail;
    try {
      ws_.next_layer().expires_after(std::chrono::seconds(5));
      ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
      ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (!origin.empty()) req.set(http::field::origin, origin);
      }));
      websocket::response_type res;
      ws_.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, target);
      ws_.next_layer().expires_never();
      return true;
    } catch (const boost::system::system_error& e) {
      if (e.code() == websocket::error::upgrade_declined) refusal = 403;
      return false;
    }
  }

  void send(const nlohmann::ordered_json& message) { send_text(message.dump()); }
  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(ws_detail::net::buffer(text));
  }

  // The next message, or none when nothing came within `timeout` or the socket closed. A read
  // that timed out stays pending, so a later read() picks up its message.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    using namespace ws_detail;
    if (!backlog_.empty()) {
      std::string first = std::move(backlog_.front());
      backlog_.pop_front();
      return first;
    }
    return read_socket(timeout);
  }

  std::optional<std::string> read_socket(std::chrono::milliseconds timeout) {
    using namespace ws_detail;
    if (!pending_ && !closed) {
      pending_ = true;
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        pending_ = false;
        if (!ec)
          ready_ = beast::buffers_to_string(buffer_.data());
        else
          closed = true;
        buffer_.consume(buffer_.size());
      });
    }
    ioc_.restart();
    ioc_.run_for(timeout);
    std::optional<std::string> got = std::move(ready_);
    ready_.reset();
    return got;
  }

  std::optional<nlohmann::ordered_json> read_json(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto t = read(timeout);
    if (!t) return std::nullopt;
    return nlohmann::ordered_json::parse(*t);
  }

  // Sends a call and waits for its answer; messages that arrive meanwhile wait for read().
  // The wait is generous: a sanitizer build on a busy machine runs the models many times slower.
  nlohmann::ordered_json call(const std::string& cmd,
                              nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
      auto t = read_socket(timeout);
      if (!t) return nlohmann::ordered_json{{"error", "no answer"}};
      auto m = nlohmann::ordered_json::parse(*t);
      if (m.contains("id") && m["id"] == id) return m;
      backlog_.push_back(std::move(*t));
    }
  }

  // The close code the server sent, once read() saw the socket close.
  int close_code() const { return static_cast<int>(ws_.reason().code); }

  int refusal = 0;
  bool closed = false;

 private:
  ws_detail::net::io_context ioc_;
  ws_detail::websocket::stream<ws_detail::beast::tcp_stream> ws_{ioc_};
  ws_detail::beast::flat_buffer buffer_;
  std::deque<std::string> backlog_;
  bool pending_ = false;
  std::optional<std::string> ready_;
  int next_id_ = 1;
};

}  // namespace wendro::testing

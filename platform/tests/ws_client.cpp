#include "platform/tests/ws_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace wendro::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

HttpReply http_get(std::uint16_t port, const std::string& target, std::string host,
                   const std::string& origin, const std::string& cookie,
                   const std::string& method) {
  HttpReply out;
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(http::string_to_verb(method), target, 11);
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
  // Still has status 0 if anything threw, as the fields are filled only after the whole response
  // was read.
  return out;
}

// ioc comes first because ws is built on it and must be destroyed before it.
struct WsClient::Socket {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
};

WsClient::WsClient() : socket_(std::make_unique<Socket>()) {}
// Defaulted here because unique_ptr needs the complete Socket to delete it.
WsClient::~WsClient() = default;

bool WsClient::connect(std::uint16_t port, const std::string& target, std::string origin,
                       std::string host) {
  auto& ws = socket_->ws;
  try {
    ws.next_layer().expires_after(std::chrono::seconds(30));
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Applied to the upgrade request that handshake() builds, so it has to be set before that
    // call.
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    ws.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, target);
    // Otherwise the deadline set above would also end a later async_read.
    ws.next_layer().expires_never();
    return true;
  } catch (const boost::system::system_error& e) {
    if (e.code() == websocket::error::upgrade_declined) refusal = 403;
    return false;
  }
}

void WsClient::send_text(const std::string& text) {
  socket_->ws.text(true);
  socket_->ws.write(net::buffer(text));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  if (!backlog_.empty()) {
    std::string first = std::move(backlog_.front());
    backlog_.pop_front();
    return first;
  }
  return read_socket(timeout);
}

std::optional<std::string> WsClient::read_socket(std::chrono::milliseconds timeout) {
  Socket& s = *socket_;
  // A read left over from a timed-out call is still running, and Beast allows no second one beside
  // it.
  if (!pending_ && !closed) {
    pending_ = true;
    s.ws.async_read(s.buffer, [this](beast::error_code ec, std::size_t) {
      Socket& s = *socket_;
      pending_ = false;
      if (!ec)
        ready_ = beast::buffers_to_string(s.buffer.data());
      else
        closed = true;
      // async_read appends, so leftovers would run into the next message.
      s.buffer.consume(s.buffer.size());
    });
  }
  // Once run_for() runs out of work the context is stopped, and would return at once next time.
  s.ioc.restart();
  s.ioc.run_for(timeout);
  std::optional<std::string> got = std::move(ready_);
  // A moved-from optional still holds a value, which the next timeout would return as a message.
  ready_.reset();
  return got;
}

std::optional<nlohmann::ordered_json> WsClient::read_json(std::chrono::milliseconds timeout) {
  auto t = read(timeout);
  if (!t) return std::nullopt;
  return nlohmann::ordered_json::parse(*t);
}

nlohmann::ordered_json WsClient::call(const std::string& cmd, nlohmann::ordered_json args,
                                      std::chrono::milliseconds timeout) {
  int id = next_id_++;
  send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  for (;;) {
    // Not read(), which would hand back the messages queued below forever. The timeout starts anew
    // for each message.
    auto t = read_socket(timeout);
    if (!t) return nlohmann::ordered_json{{"error", "no answer"}};
    auto m = nlohmann::ordered_json::parse(*t);
    if (m.contains("id") && m["id"] == id) return m;
    backlog_.push_back(std::move(*t));
  }
}

int WsClient::close_code() const { return static_cast<int>(socket_->ws.reason().code); }

}  // namespace wendro::testing

// A small client for tests of the bridge: one WebSocket with per-read time limits, and one-shot HTTP
// requests, both with the Host and Origin headers under the test's control. Its Beast code is
// compiled once, in ws_client.cpp: instantiated in every test that talks to the bridge, it was most
// of their compile time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace wendro::testing {

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  std::string csp;
  std::string set_cookie;
};

// GET (or `method`) of `target` from 127.0.0.1:`port`; `host` "" means "127.0.0.1:<port>", and an
// empty `origin` sends none.
HttpReply http_get(std::uint16_t port, const std::string& target, std::string host = "",
                   const std::string& origin = "", const std::string& cookie = "",
                   const std::string& method = "GET");

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects and performs the handshake; false when the server refused it (`refusal` then holds
  // the HTTP status, e.g. 403).
  bool connect(std::uint16_t port, const std::string& target, std::string origin,
               std::string host = "");

  void send(const nlohmann::ordered_json& message) { send_text(message.dump()); }
  void send_text(const std::string& text);

  // The next message, or none when nothing came within `timeout` or the socket closed. A read
  // that timed out stays pending, so a later read() picks up its message. The default bounds a
  // hang only: a sanitizer build on a loaded machine takes seconds for what takes milliseconds.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::optional<std::string> read_socket(std::chrono::milliseconds timeout);

  std::optional<nlohmann::ordered_json> read_json(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Sends a call and waits for its answer; messages that arrive meanwhile wait for read().
  // The wait is generous: a sanitizer build on a busy machine runs the models many times slower.
  nlohmann::ordered_json call(const std::string& cmd,
                              nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The close code the server sent, once read() saw the socket close.
  int close_code() const;

  int refusal = 0;
  bool closed = false;

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::deque<std::string> backlog_;
  bool pending_ = false;
  std::optional<std::string> ready_;
  int next_id_ = 1;
};

}  // namespace wendro::testing

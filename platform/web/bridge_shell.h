// The shell on Linux: the pages are served over HTTP on 127.0.0.1 from the compiled-in assets, and
// each window's page talks to the core over one WebSocket. Every window has a random token that its
// page address carries; a request without a valid token, with a Host other than 127.0.0.1:<port>,
// or with a foreign Origin is refused, and the window a call comes from is the one its token names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_core.h"
#include "platform/web/assets.h"
#include "platform/web/control_channel.h"

namespace wendro::platform {

// What one client may take of the bridge. Past each limit the client gets a clear refusal (an
// error answer, an HTTP status or a closed socket, always with a log line) and the application
// never sees the request.
struct BridgeLimits {
  std::size_t max_message = 16 * 1024 * 1024;  // one WebSocket message read
  // Open TCP connections of every kind, further held below the descriptor limit so that the
  // stores, models and the log can still open files while the bridge is full.
  std::size_t max_connections = 512;
  std::size_t descriptor_reserve = 256;
  // Calls of one socket handed to the application and not answered yet: reading the socket
  // pauses there, so one client cannot fill the main thread's queue.
  std::size_t max_calls_in_flight = 16;
  // Answers and events waiting to be written to one socket whose peer does not read; past either
  // bound the socket is closed.
  std::size_t max_queued_bytes = 32 * 1024 * 1024;
  std::size_t max_queued_messages = 4096;
  // Time for one HTTP request (header and body) to arrive, and for an idle kept-alive connection.
  std::chrono::milliseconds request_read_time{10'000};
  // Time for a new connection to show a window's token. Connections that have not shown one are
  // held to the connection cap less an eighth of it: past that the oldest of them is closed, so
  // that any local program's idle connections never keep the windows' own pages out.
  std::chrono::milliseconds token_time{2'000};
  // Refusals of one kind (403, 400, ...) are logged once per interval, then counted: any local
  // program can cause them at will, and one line each would push everything else out of the log.
  std::chrono::milliseconds refusal_log_interval{10'000};
};

// Raises the soft limit of open descriptors to the hard limit; gives the soft limit in force.
std::size_t raise_descriptor_limit();

class BridgeShell : public ShellCore {
 public:
  BridgeShell(ShellConfig config, Monitors& monitors, const AssetTable& assets = embedded_assets());
  ~BridgeShell() override;

  // Serves `channel` on /control with a token of its own; call before start().
  void enable_control(ControlChannel* channel);
  // Receives "window <label> <url>" for every window, at start() and when one is created later,
  // and "control <url>" at start() when the control channel is on.
  void set_announcer(std::function<void(std::string_view)> announce);
  // Call before start().
  void set_limits(const BridgeLimits& limits);
  // Connections open now (HTTP and WebSocket), for tests and the load run.
  std::size_t connections() const;

  // Binds 127.0.0.1:`port` (0: any free port) and serves on a thread of its own.
  Status start(std::uint16_t port);
  void stop();
  std::uint16_t port() const;

  std::string window_url(std::string_view label) const;  // "" for no such window
  std::string window_token(std::string_view label) const;
  std::string control_url() const;  // "" without the control channel

  // The page WebSocket of a window, for clients that are not browsers (tests).
  std::string socket_path(std::string_view label) const;  // "/ws?token=..."
  std::string origin() const;                              // "http://127.0.0.1:<port>"

 protected:
  void deliver(std::string_view label, std::string_view event,
               const std::string& payload_json) override;
  void window_created(const WindowState& state) override;
  void window_destroyed(std::string_view label) override;

 public:
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 128 random bits as 32 lower-case hex digits.
std::string random_token();

}  // namespace wendro::platform

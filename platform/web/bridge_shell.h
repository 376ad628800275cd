// The shell on Linux: the pages are served over HTTP on 127.0.0.1 from the compiled-in assets, and
// each window's page talks to the core over one WebSocket. Every window has a random token that its
// page address carries; a request without a valid token, with a Host other than 127.0.0.1:<port>,
// or with a foreign Origin is refused, and the window a call comes from is the one its token names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_core.h"
#include "platform/web/assets.h"
#include "platform/web/control_channel.h"

namespace wendro::platform {

class BridgeShell : public ShellCore {
 public:
  BridgeShell(ShellConfig config, Monitors& monitors, const AssetTable& assets = embedded_assets());
  ~BridgeShell() override;

  // Serves `channel` on /control with a token of its own; call before start().
  void enable_control(ControlChannel* channel);
  // Receives "window <label> <url>" for every window, at start() and when one is created later,
  // and "control <url>" at start() when the control channel is on.
  void set_announcer(std::function<void(std::string_view)> announce);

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

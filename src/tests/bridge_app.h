// The application as the program assembles it on the fake backend, in this process: the real
// bridge on 127.0.0.1 (a free port), the command table and the setup hook, with `extra_windows`
// page windows ("page-0", "page-1", ...) besides the configured ones, since each window keeps one
// page socket and many must be open at once. The event loop runs on a thread of its own until
// the object ends. For load and concurrency runs; the program itself is HeadlessProgram.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/web/assets.h"
#include "src/app/app.h"
#include "src/app/app_config.h"
#include "src/commands/commands.h"

namespace wendro::testing {

class BridgeApp {
 public:
  explicit BridgeApp(int extra_windows) {
    platform::ShellConfig config = app_config::build();
    for (int i = 0; i < extra_windows; ++i) {
      platform::WindowConfig w;
      w.label = "page-" + std::to_string(i);
      w.url = "index.html";
      w.visible = false;
      config.windows.push_back(w);
    }
    platform::PlatformOptions options;
    options.backend = "fake";
    options.config = std::move(config);
    options.port = 0;
    options.pages = &platform::embedded_assets();
    auto made = platform::make_platform(std::move(options));
    if (!made) {
      error_ = made.error();
      return;
    }
    platform_ = std::move(*made);
    app_ = AppHandle::create(platform_, platform::default_audio_host());
    commands_ = std::make_unique<AppCommands>(app_);
    auto& shell = platform_->shell();
    shell.set_command_handler(commands_.get());
    shell.set_window_event_handler([app = app_](platform::WindowEvent& e) { on_window_event(app, e); });
    shell.set_run_event_handler([app = app_](platform::RunEvent e) {
      if (e == platform::RunEvent::Ready)
        on_setup(app);
      else
        on_run_event(app, e);
    });
    if (auto started = platform_->start(); !started) {
      error_ = started.error();
      return;
    }
    loop_ = std::thread([this] { platform_->shell().run(); });
  }
  ~BridgeApp() {
    if (!platform_) return;
    if (loop_.joinable()) {
      platform_->shell().exit(0);
      loop_.join();
    }
    platform_->shell().set_command_handler(nullptr);
  }
  BridgeApp(const BridgeApp&) = delete;
  BridgeApp& operator=(const BridgeApp&) = delete;

  // Empty when the application runs.
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return platform_->port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::string token(const std::string& label) const {
    std::string url = platform_->window_url(label);
    auto at = url.find("token=");
    return at == std::string::npos ? std::string() : url.substr(at + 6);
  }
  // The socket address of a window's page.
  std::string socket_path(const std::string& label) const { return "/ws?token=" + token(label); }
  const AppHandle& app() const { return app_; }

 private:
  std::string error_;
  std::shared_ptr<platform::Platform> platform_;
  AppHandle app_;
  std::unique_ptr<AppCommands> commands_;
  std::thread loop_;
};

}  // namespace wendro::testing

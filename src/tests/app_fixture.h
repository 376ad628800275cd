// An application on the in-process fake platform, for tests of the commands and the start-up:
// every seam is a fake the test can script and read back, the shell's main loop is driven with
// run_pending(), and HOME/XDG_* point at a temporary directory.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/fake/fake_audio_host.h"
#include "platform/fake/fake_audio_sink.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fakes.h"
#include "platform/platform.h"
#include "src/app/app.h"
#include "src/app/app_config.h"
#include "src/app/app_state.h"
#include "src/app/logging.h"
#include "src/commands/commands.h"
#include "src/tests/test_support.h"

namespace wendro::testing {

class TestPlatform : public platform::Platform {
 public:
  explicit TestPlatform(platform::ShellConfig config)
      : shell_(std::move(config), &monitors_),
        shortcuts_(&shell_),
        process_(&shell_),
        keys_(&clipboard_) {}

  std::string_view backend() const override { return "test"; }
  platform::Shell& shell() override { return shell_; }
  platform::Monitors& monitors() override { return monitors_; }
  platform::LaunchAtLogin& launch_at_login() override { return login_; }
  platform::UrlOpener& url_opener() override { return opener_; }
  platform::ProcessControl& process() override { return process_; }
  platform::Permissions& permissions() override { return permissions_; }
  platform::Clock& clock() override { return clock_; }
  platform::GlobalShortcuts& shortcuts() override { return shortcuts_; }
  platform::Clipboard& clipboard() override { return clipboard_; }
  platform::KeySynth& keys() override { return keys_; }
  platform::Workspace& workspace() override { return workspace_; }
  platform::KeyboardTap& keyboard_tap() override { return tap_; }
  platform::AudioOutput& audio_output() override { return audio_output_; }
  Status start() override { return shell_.create_configured_windows(); }
  std::uint16_t port() const override { return 0; }
  std::string window_url(std::string_view) const override { return ""; }
  std::string control_url() const override { return ""; }

  platform::FakeMonitors monitors_;
  platform::FakeShell shell_;
  platform::FakeLaunchAtLogin login_;
  platform::FakeUrlOpener opener_;
  platform::FakeGlobalShortcuts shortcuts_;
  platform::FakeProcessControl process_;
  platform::FakePermissions permissions_;
  platform::FakeClock clock_;
  platform::FakeClipboard clipboard_;
  platform::FakeKeySynth keys_;
  platform::FakeWorkspace workspace_;
  platform::FakeKeyboardTap tap_;
  platform::FakeAudioOutput audio_output_;
};

// The application as start-up assembles it, on the fake platform.
class TestApp {
 public:
  TestApp()
      : platform_(std::make_shared<TestPlatform>(app_config::build())),
        audio_(std::make_shared<platform::FakeAudioHost>()),
        app_(AppHandle::create(platform_, audio_)),
        commands_(app_) {
    shell().set_command_handler(&commands_);
    shell().set_window_event_handler([this](platform::WindowEvent& e) { on_window_event(app_, e); });
    shell().set_run_event_handler([this](platform::RunEvent e) { on_run_event(app_, e); });
    log::init(log::log_dir());
    (void)platform_->start();
  }
  ~TestApp() {
    shell().set_command_handler(nullptr);
    (void)platform_->shortcuts_.unregister_all();  // their handlers hold handles too
    // Detached start-up threads hold handles; let them finish while HOME still points here (the
    // minute is a bound against a hang only).
    for (int i = 0; i < 6000 && app_.handle_count() > 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The setup hook, as the event loop runs it at start.
  void setup() { on_setup(app_); }

  // A call of the page of `window`, answered before this returns (asynchronous commands too). The
  // wait is generous: a sanitizer build on a busy machine runs the models many times slower.
  std::shared_ptr<platform::RecordingResponder> call(const std::string& command,
                                                     platform::Json args = platform::Json::object(),
                                                     const std::string& window = "settings",
                                                     bool bytes_payload = false) {
    auto r = shell().invoke(window, command, std::move(args), bytes_payload);
    shell().run_pending();
    r->wait(std::chrono::seconds(60));
    return r;
  }

  const AppHandle& app() const { return app_; }
  AppState& state() { return *app_.state(); }
  platform::FakeShell& shell() { return platform_->shell_; }
  TestPlatform& fakes() { return *platform_; }
  platform::FakeAudioHost& audio() { return *audio_; }
  platform::WindowState window(std::string_view label) {
    return shell().window_state(label).value_or(platform::WindowState{});
  }

 private:
  TempHome home_;
  std::shared_ptr<TestPlatform> platform_;
  std::shared_ptr<platform::FakeAudioHost> audio_;
  AppHandle app_;
  AppCommands commands_;
};

}  // namespace wendro::testing

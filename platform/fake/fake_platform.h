// Every seam faked, in one place: the in-process FakePlatform for unit tests (no sockets; calls go
// through FakeShell), and the control verbs through which a headless run's fakes are driven.
#pragma once

#include <memory>

#include "platform/fake/fake_audio_sink.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fakes.h"
#include "platform/platform.h"
#include "platform/shell_core.h"
#include "platform/web/control_channel.h"

namespace wendro::platform {

// The fakes of the seams other than the shell and the monitors.
struct FakeSeams {
  explicit FakeSeams(Shell* shell) : process(shell), shortcuts(shell), keys(&clipboard) {
    keys.connect_tap(&keyboard_tap);
    keys.connect_workspace(&workspace);
  }
  FakeLaunchAtLogin launch_at_login;
  FakeUrlOpener url_opener;
  FakeProcessControl process;
  FakePermissions permissions;
  FakeClock clock;
  FakeGlobalShortcuts shortcuts;
  FakeClipboard clipboard;
  FakeKeySynth keys;
  FakeWorkspace workspace;
  FakeKeyboardTap keyboard_tap;
  FakeAudioOutput audio_output;
};

// Adds the verbs of the shell: windows, window {label}, close_window {label}, reopen, app, events,
// listens {label, event}, emit {event, payload}, clear_events; and those of every fake seam (beside
// each fake in platform/fake/fakes.h and platform/fake/fake_audio_sink.h).
// `url_of` gives a window's page address for "windows" and "window".
void add_fake_control_verbs(ControlChannel& channel, ShellCore& shell, FakeMonitors& monitors,
                            FakeSeams& fakes,
                            std::function<std::string(std::string_view)> url_of = {});

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(ShellConfig config = {});
  ~FakePlatform() override;

  FakeShell& fake_shell() { return *shell_; }
  FakeMonitors& fake_monitors() { return monitors_; }
  FakeSeams& fakes() { return *fakes_; }

  std::string_view backend() const override { return "fake"; }
  Shell& shell() override { return *shell_; }
  Monitors& monitors() override { return monitors_; }
  LaunchAtLogin& launch_at_login() override { return fakes_->launch_at_login; }
  UrlOpener& url_opener() override { return fakes_->url_opener; }
  ProcessControl& process() override { return fakes_->process; }
  Permissions& permissions() override { return fakes_->permissions; }
  Clock& clock() override { return fakes_->clock; }
  GlobalShortcuts& shortcuts() override { return fakes_->shortcuts; }
  Clipboard& clipboard() override { return fakes_->clipboard; }
  KeySynth& keys() override { return fakes_->keys; }
  Workspace& workspace() override { return fakes_->workspace; }
  KeyboardTap& keyboard_tap() override { return fakes_->keyboard_tap; }
  AudioOutput& audio_output() override { return fakes_->audio_output; }
  // Creates the configured windows; there is no server.
  Status start() override;
  std::uint16_t port() const override { return 0; }
  std::string window_url(std::string_view) const override { return {}; }
  std::string control_url() const override { return {}; }
  ControlChannel* control() override { return &control_; }

 private:
  FakeMonitors monitors_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<FakeSeams> fakes_;
  ControlChannel control_;
};

}  // namespace wendro::platform

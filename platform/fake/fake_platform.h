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

// Adds the verbs of the shell and of every fake seam:
//   windows, window {label}, close_window {label}, reopen, app, events, clear_events,
//   press_shortcut / release_shortcut / refuse_shortcut {shortcut}, shortcuts,
//   set_frontmost {bundleId, name, pid} (null args: none in front), add_running_app {...},
//   activations, clipboard, set_clipboard {text|null}, fail_clipboard {error|null},
//   keys_sent, clear_keys, fail_keys {error|null}, fail_key_posting {error|null},
//   document, set_document {text, selectionStart, selectionLength},
//   set_selection {selectionStart, selectionLength}, press_fn, release_fn, tap_flags {flags},
//   refuse_keyboard_tap {refused}, type_text {text, modifiers?}, press_key {key, modifiers?},
//   click {offset}, set_document_owner {pid|null}, tap_delay {ms}, keyboard_taps, urls_opened, fail_url_opener {error|null}, launch_at_login,
//   fail_launch_at_login {error|null}, permissions, set_permission {name, granted},
//   set_monitors {monitors: [{name,width,height,x,y,scale}], primary: index|null}, process,
//   exec_on_restart {enabled},
//   set_time {unixMs}, advance_time {ms}, set_utc_offset {seconds}, and the audio output's
//   (platform/fake/fake_audio_sink.h)
// `url_of` gives a window's page address for "windows".
void add_fake_control_verbs(ControlChannel& channel, ShellCore& shell, FakeMonitors& monitors,
                            FakeSeams& fakes,
                            std::function<std::string(std::string_view)> url_of = {});

// Monitors described as JSON, as set_monitors and WENDRO_FAKE_MONITORS take them:
// [{"name": "A", "width": 2560, "height": 1440, "x": 0, "y": 0, "scale": 2, "primary": true}]
Status set_monitors_from_json(FakeMonitors& monitors, const Json& list,
                              std::optional<std::size_t> primary = std::nullopt);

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

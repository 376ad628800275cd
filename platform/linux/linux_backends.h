// The real Linux backends that are simple to have: the XDG autostart entry, xdg-open, re-executing
// the program, and the system clock. Seams without a Linux backend yet answer that they are not
// available instead of pretending.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/launch_at_login.h"
#include "platform/permissions.h"
#include "platform/process_control.h"
#include "platform/shell.h"
#include "platform/url_opener.h"
#include "platform/workspace.h"

namespace wendro::platform {

// $XDG_CONFIG_HOME/autostart/<product>.desktop (default ~/.config/autostart), which desktop
// sessions start at login. The entry runs `executable` with no arguments.
class XdgLaunchAtLogin : public LaunchAtLogin {
 public:
  XdgLaunchAtLogin(std::string product_name, std::filesystem::path executable);
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() const override;
  std::filesystem::path entry_path() const;

 private:
  std::string product_;
  std::filesystem::path executable_;
};

// The Exec= value that runs `path` with no arguments, quoted and escaped for a desktop entry.
std::string desktop_exec_value(const std::filesystem::path& path);

// Runs `program` (found on PATH) with the URL as its one argument, no shell, and waits for it.
class SpawnUrlOpener : public UrlOpener {
 public:
  explicit SpawnUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open(std::string_view url) override;

 private:
  std::string program_;
};

// exit() ends the shell's event loop; restart() runs the program's file as it was found at
// start-up anew in place of this process (after an update, that is the new version).
class ExecProcessControl : public ProcessControl {
 public:
  ExecProcessControl(Shell& shell, std::vector<std::string> argv);
  void exit(int code) override;
  Status restart() override;

 private:
  Shell& shell_;
  std::vector<std::string> argv_;
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  std::tm local_time(std::chrono::system_clock::time_point when) const override;
};

class UnavailableGlobalShortcuts : public GlobalShortcuts {
 public:
  Status unregister_all() override { return {}; }
  Status register_shortcut(std::string_view, ShortcutHandler) override;
  bool is_registered(std::string_view) const override { return false; }
};

class UnavailableClipboard : public Clipboard {
 public:
  Result<std::optional<std::string>> get_text() override;
  Status set_text(const std::string&) override;
  Status clear() override;
};

class UnavailableKeySynth : public KeySynth {
 public:
  Status send(const KeyStroke&) override;
};

class UnavailableWorkspace : public Workspace {
 public:
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  bool activate(int) override { return false; }
};

// What a Linux desktop really offers in place of the three permissions: nothing there asks the
// user for them, so each answers whether the thing it stands for works. The microphone: an input
// device that can record. Accessibility (pasting through synthetic keys): the X server's XTEST
// extension. Input monitoring (the keyboard taps): its RECORD extension. Without an X display
// neither extension is there. There are no settings panes to open.
class LinuxPermissions : public Permissions {
 public:
  struct XExtensions {
    bool xtest = false;
    bool record = false;
  };
  // `audio` lists the input devices (the host the capture records from).
  LinuxPermissions(std::shared_ptr<AudioHost> audio, XExtensions extensions);
  bool check(Permission permission) override;
  // Nothing to ask: the same answer as check().
  bool request(Permission permission) override { return check(permission); }
  bool has_settings_panes() const override { return false; }

 private:
  std::shared_ptr<AudioHost> audio_;
  XExtensions extensions_;
};

}  // namespace wendro::platform

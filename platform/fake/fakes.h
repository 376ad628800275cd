// In-process, scriptable backends of every seam: they keep what was asked of them and answer what
// a test (or the control channel) told them to.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/launch_at_login.h"
#include "platform/monitors.h"
#include "platform/permissions.h"
#include "platform/process_control.h"
#include "platform/shell.h"
#include "platform/url_opener.h"
#include "platform/workspace.h"

namespace wendro::platform {

class FakeMonitors : public Monitors {
 public:
  // One 1920 x 1080 display at scale 1, primary.
  FakeMonitors();
  std::vector<Monitor> all() const override;
  std::optional<Monitor> primary() const override;
  // `primary` indexes `monitors`; none for a system that names no primary display.
  void set(std::vector<Monitor> monitors, std::optional<std::size_t> primary);

 private:
  mutable std::mutex mutex_;  // guards monitors_ and primary_
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
};

class FakeLaunchAtLogin : public LaunchAtLogin {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() const override;
  // Makes enable() and disable() fail with `message` (none: succeed again).
  void fail_with(std::optional<std::string> message);
  std::uint32_t changes() const { return changes_; }

 private:
  mutable std::mutex mutex_;  // guards enabled_ and failure_
  bool enabled_ = false;
  std::optional<std::string> failure_;
  std::atomic<std::uint32_t> changes_{0};
};

class FakeUrlOpener : public UrlOpener {
 public:
  Status open(std::string_view url) override;
  std::vector<std::string> opened() const;
  // Every later open() fails with `message` (none: succeed again); refused URLs are still listed
  // under attempted().
  void fail_with(std::optional<std::string> message);
  std::vector<std::string> attempted() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> opened_, attempted_;
  std::optional<std::string> failure_;
};

class FakeProcessControl : public ProcessControl {
 public:
  // `shell` (may be null) receives exit().
  explicit FakeProcessControl(Shell* shell) : shell_(shell) {}
  void exit(int code) override;
  Status restart() override;
  std::vector<int> exits() const;
  std::uint32_t restarts() const { return restarts_; }

 private:
  Shell* shell_;
  mutable std::mutex mutex_;  // guards exits_
  std::vector<int> exits_;
  std::atomic<std::uint32_t> restarts_{0};
};

class FakePermissions : public Permissions {
 public:
  // Every permission granted.
  FakePermissions();
  bool check(Permission permission) override;
  bool request(Permission permission) override;
  void set(Permission permission, bool granted);
  std::vector<Permission> requests() const;

 private:
  mutable std::mutex mutex_;  // guards granted_ and requests_
  std::map<Permission, bool> granted_;
  std::vector<Permission> requests_;
};

// The system's clocks until pinned; then the pinned time, moved only by advance().
class FakeClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  // Local time is UTC shifted by the configured offset (0 unless set).
  std::tm local_time(std::chrono::system_clock::time_point when) const override;
  void pin(std::chrono::system_clock::time_point when);
  void advance(std::chrono::milliseconds by);
  void set_utc_offset(std::chrono::seconds offset);

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::optional<std::chrono::system_clock::time_point> pinned_;
  std::chrono::steady_clock::time_point steady_base_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds advanced_{0};
  std::chrono::seconds offset_{0};
};

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  // Handlers run through `shell`'s main loop when it is given, else on the caller's thread.
  explicit FakeGlobalShortcuts(Shell* shell) : shell_(shell) {}
  Status unregister_all() override;
  Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
  bool is_registered(std::string_view accelerator) const override;

  // The user presses or releases a shortcut; an error when it is not registered.
  Status press(std::string_view accelerator);
  Status release(std::string_view accelerator);
  // Registration of `accelerator` fails as if another program held it.
  void refuse(std::string_view accelerator);
  std::vector<std::string> registered() const;  // canonical forms, in registration order

 private:
  Status edge(std::string_view accelerator, ShortcutState state);
  Shell* shell_;
  mutable std::mutex mutex_;  // guards handlers_, order_ and refused_
  std::map<std::string, ShortcutHandler> handlers_;
  std::vector<std::string> order_;
  std::vector<std::string> refused_;
};

class FakeClipboard : public Clipboard {
 public:
  Result<std::optional<std::string>> get_text() override;
  Status set_text(const std::string& text) override;
  Status clear() override;
  std::optional<std::string> text() const;
  // Every later call fails with `message` (none: work again).
  void fail_with(std::optional<std::string> message);

 private:
  mutable std::mutex mutex_;  // guards text_ and failure_
  std::optional<std::string> text_;
  std::optional<std::string> failure_;
};

class FakeKeySynth : public KeySynth {
 public:
  Status send(const KeyStroke& stroke) override;
  std::vector<KeyStroke> sent() const;
  void clear();

 private:
  mutable std::mutex mutex_;  // guards sent_
  std::vector<KeyStroke> sent_;
};

class FakeWorkspace : public Workspace {
 public:
  std::optional<RunningApp> frontmost() override;
  bool activate(int pid) override;
  void set_frontmost(std::optional<RunningApp> app);
  // Applications activate() can find, besides the frontmost one.
  void add_running(RunningApp app);
  std::vector<int> activations() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::optional<RunningApp> frontmost_;
  std::vector<RunningApp> running_;
  std::vector<int> activations_;
};

}  // namespace wendro::platform

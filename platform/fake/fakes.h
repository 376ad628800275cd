// In-process, scriptable backends of every seam: they keep what was asked of them and answer what
// a test (or the control channel) told them to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "platform/launch_at_login.h"
#include "platform/monitors.h"
#include "platform/permissions.h"
#include "platform/process_control.h"
#include "platform/shell.h"
#include "platform/url_opener.h"
#include "platform/workspace.h"

namespace wendro::platform {

class ControlChannel;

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

// Monitors described as JSON, as set_monitors and WENDRO_FAKE_MONITORS take them:
// [{"name": "A", "width": 2560, "height": 1440, "x": 0, "y": 0, "scale": 2, "primary": true}]
Status set_monitors_from_json(FakeMonitors& monitors, const Json& list,
                              std::optional<std::size_t> primary = std::nullopt);

// Control verbs: set_monitors {monitors: [{name,width,height,x,y,scale}], primary: index|null}
void add_monitor_verbs(ControlChannel& channel, FakeMonitors& monitors);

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

// Control verbs: launch_at_login -> {enabled, changes}, fail_launch_at_login {error|null}
void add_launch_at_login_verbs(ControlChannel& channel, FakeLaunchAtLogin& login);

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

// Control verbs: urls_opened, fail_url_opener {error|null}
void add_url_opener_verbs(ControlChannel& channel, FakeUrlOpener& opener);

class FakeProcessControl : public ProcessControl {
 public:
  // `shell` (may be null) receives exit().
  explicit FakeProcessControl(Shell* shell) : shell_(shell) {}
  void exit(int code) override;
  // Counts the restart; once exec_on_restart() was called it also runs the program anew with
  // `argv` as the Linux backend does (a test of an update sees the new version start).
  Status restart() override;
  std::vector<int> exits() const;
  std::uint32_t restarts() const { return restarts_; }
  void set_argv(std::vector<std::string> argv);
  void exec_on_restart(bool on);

 private:
  Shell* shell_;
  mutable std::mutex mutex_;  // guards exits_, argv_ and exec_
  std::vector<int> exits_;
  std::vector<std::string> argv_;
  bool exec_ = false;
  std::atomic<std::uint32_t> restarts_{0};
};

// Control verbs: process -> {exits, restarts}, exec_on_restart {enabled}
void add_process_verbs(ControlChannel& channel, FakeProcessControl& process);

class FakePermissions : public Permissions {
 public:
  // Every permission granted, and settings panes to open them in.
  FakePermissions();
  bool check(Permission permission) override;
  bool request(Permission permission) override;
  bool has_settings_panes() const override { return panes_.load(); }
  void set(Permission permission, bool granted);
  void set_settings_panes(bool panes) { panes_.store(panes); }
  std::vector<Permission> requests() const;

 private:
  std::atomic<bool> panes_{true};
  mutable std::mutex mutex_;  // guards granted_ and requests_
  std::map<Permission, bool> granted_;
  std::vector<Permission> requests_;
};

// Control verbs: permissions -> {name: granted}, set_permission {name, granted}
void add_permission_verbs(ControlChannel& channel, FakePermissions& permissions);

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

// Control verbs: set_time {unixMs}, advance_time {ms}, set_utc_offset {seconds}
void add_clock_verbs(ControlChannel& channel, FakeClock& clock);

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

// Control verbs: press_shortcut / release_shortcut / refuse_shortcut {shortcut}, shortcuts
void add_shortcut_verbs(ControlChannel& channel, FakeGlobalShortcuts& shortcuts);

class FakeClipboard : public Clipboard {
 public:
  Result<std::optional<std::string>> get_text() override;
  Status set_text(const std::string& text) override;
  Status clear() override;
  std::optional<std::string> text() const;
  // Every later call fails with `message` (none: work again).
  void fail_with(std::optional<std::string> message);
  // The next read fails with `message`, as with an owner that never answers; writes work.
  void fail_next_read(std::string message);

 private:
  mutable std::mutex mutex_;  // guards text_, failure_ and read_failure_
  std::optional<std::string> text_;
  std::optional<std::string> failure_, read_failure_;
};

// Control verbs: clipboard, set_clipboard {text|null}, fail_clipboard {error|null}
void add_clipboard_verbs(ControlChannel& channel, FakeClipboard& clipboard);

// The text field of the application in front: a document with a selection (byte offsets). Typed
// text replaces the selection; Backspace deletes the selection or the character before the caret.
struct FakeDocument {
  std::string text;
  std::size_t selection_start = 0;
  std::size_t selection_length = 0;
  bool operator==(const FakeDocument&) const = default;
};

class FakeKeyboardTap;
class FakeWorkspace;

// Key synthesis into a modelled target application: Command+V inserts the clipboard's text as it
// is at that moment, Command+C copies the selection (an empty selection copies nothing),
// Backspace deletes, the arrows, Home and End move the caret. Every stroke that reaches the
// application is listed by sent(). Connected to a keyboard tap, every synthetic key-down also
// reaches the tap (marked synthetic), as a system-wide tap sees posted events.
class FakeKeySynth : public KeySynth {
 public:
  // Without a clipboard, Command+V and Command+C do nothing to the document or the clipboard.
  explicit FakeKeySynth(FakeClipboard* clipboard = nullptr) : clipboard_(clipboard) {}
  void connect_clipboard(FakeClipboard* clipboard);
  void connect_tap(FakeKeyboardTap* tap);
  // The application in front, for set_document_owner().
  void connect_workspace(FakeWorkspace* workspace);

  Status send(const KeyStroke& stroke) override;
  Status key_down(const std::string& key) override;
  Status key_up(const std::string& key) override;
  Status click(const std::string& key) override;

  // The user's own key (not listed by sent(), not synthetic): a key name as click() takes it or
  // one character, which is inserted as it is unless Command or Control is held.
  void user_key(const KeyStroke& stroke);
  // The user clicks into the document: the caret moves to `offset` (clamped, on a character).
  void user_click(std::size_t offset);

  std::vector<KeyStroke> sent() const;
  void clear();
  // Every later key-by-key call fails with `message` (none: work again); send() is not affected.
  void fail_synthesis(std::optional<std::string> message);
  // Every later send() fails with `message` (none: work again).
  void fail_posting(std::optional<std::string> message);

  void set_document(FakeDocument document);
  FakeDocument document() const;
  // The document belongs to the application with this process id: keys reach it only while that
  // application is in front (needs connect_workspace). None (the default): whatever is in front.
  void set_document_owner(std::optional<int> pid);
  // Modifiers held down through key_down() and not released yet.
  std::vector<std::string> held() const;

 private:
  void apply_locked(const KeyStroke& stroke, bool typed_by_user);
  void post_to_tap(const KeyStroke& stroke);
  bool owner_in_front() const;
  FakeClipboard* clipboard_;
  FakeKeyboardTap* tap_ = nullptr;
  FakeWorkspace* workspace_ = nullptr;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<KeyStroke> sent_;
  std::vector<std::string> held_;
  FakeDocument document_;
  std::optional<int> owner_;
  std::optional<std::string> synthesis_failure_, posting_failure_;
};

// Control verbs: keys_sent, clear_keys, fail_keys {error|null}, fail_key_posting {error|null},
// document, set_document {text, selectionStart, selectionLength},
// set_selection {selectionStart, selectionLength}, set_document_owner {pid|null}
void add_key_synth_verbs(ControlChannel& channel, FakeKeySynth& keys);

// The key-down event a key produces: its virtual key code and its text as a US keyboard types it
// (the text of a named key as the system gives it: "\r" for Return, a private-use character for
// an arrow). `key` is a name as KeySynth takes it ("Backspace", "Left", "F5", ...) or one
// character; Shift in `modifiers` gives the shifted character of a letter key.
Result<TapEvent> key_down_event(const KeyStroke& stroke);
std::uint64_t modifier_flags(const std::vector<std::string>& modifiers);

// Taps fed by the test: post() hands an event to every running tap of its kind, whose callback
// then runs on the tap's own thread, as a system tap's would. MouseDown events go to the key-down
// taps.
class FakeKeyboardTap : public KeyboardTap {
 public:
  ~FakeKeyboardTap() override;
  Status run(TapEventKind kind, TapCallback callback, std::function<void()> on_running) override;

  void post(TapEvent event);
  // The user types on the application in front: every character of `text` (UTF-8) in turn goes
  // to `target`'s document and, as a key-down event with `modifiers` held, to the taps.
  void type_text(FakeKeySynth& target, std::string_view text,
                 const std::vector<std::string>& modifiers = {});
  // One named key (see key_down_event) typed the same way; an error for a name it does not know.
  Status press_key(FakeKeySynth& target, const KeyStroke& stroke);
  // A mouse click into `target`'s document at byte `offset`.
  void click(FakeKeySynth& target, std::size_t offset);
  // The Fn/Globe key goes down or up; the other modifiers held stay as they are.
  void press_fn();
  void release_fn();
  // Flags of the last flags-changed event posted.
  std::uint64_t flags() const;
  // Later taps are refused (true) or created again (false).
  void refuse(bool refused);
  // Every event reaches its callback `delay` after it is taken from the queue, as on a busy
  // system whose taps lag behind.
  void set_delay(std::chrono::milliseconds delay);
  void stop_all() override;
  int running() const;
  // Waits until every event posted so far has gone through its tap's callback.
  bool wait_drained(std::chrono::milliseconds timeout) const;
  // Waits until `count` taps run; false after `timeout`.
  bool wait_running(int count, std::chrono::milliseconds timeout) const;
  // Reports the Fn/Globe key unless told that this system has none.
  bool reports_fn_key() const override { return fn_key_.load(); }
  void set_reports_fn_key(bool reports) { fn_key_.store(reports); }

 private:
  struct Listener;
  std::atomic<bool> fn_key_{true};
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::uint64_t flags_ = 0;
  bool refused_ = false;
  int in_callback_ = 0;
  std::chrono::milliseconds delay_{0};
};

// Control verbs: press_fn, release_fn, tap_flags {flags}, refuse_keyboard_tap {refused},
// tap_delay {ms}, keyboard_taps, and the user's own typing and clicks on `target`:
// type_text {text, modifiers?}, press_key {key, modifiers?}, click {offset}
void add_keyboard_tap_verbs(ControlChannel& channel, FakeKeyboardTap& tap, FakeKeySynth& target);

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

// Control verbs: set_frontmost {bundleId, name, pid} (null args: none in front),
// add_running_app {bundleId, name, pid}, activations
void add_workspace_verbs(ControlChannel& channel, FakeWorkspace& workspace);

}  // namespace wendro::platform

// What the shell backends share: the window registry, the main loop and worker pool, the hooks,
// event subscriptions and broadcast, and the calls of the pages: the access check, the shell's own
// service commands ("plugin:<service>|<command>") and the hand-over of application commands to the
// command handler. A backend adds only how an event reaches a window's page.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/access_control.h"
#include "platform/main_loop.h"
#include "platform/monitors.h"
#include "platform/permissions.h"
#include "platform/process_control.h"
#include "platform/shell.h"
#include "platform/shell_config.h"
#include "platform/update_service.h"
#include "platform/window_registry.h"

namespace wendro::platform {

// One event as the core broadcast it (kept for tests and the control channel).
struct EmittedEvent {
  std::string target;  // "" for a broadcast, else the window label of emit_to
  std::string event;
  std::string payload_json;
};

class ShellCore : public Shell {
 public:
  ShellCore(ShellConfig config, Monitors& monitors);
  ~ShellCore() override;

  // Services that answer service commands of the pages; unset ones answer "not available".
  void set_permissions(Permissions* permissions) { permissions_ = permissions; }
  void set_process_control(ProcessControl* process) { process_ = process; }
  void set_updater(UpdateService* updater) { updater_ = updater; }
  // The system the seams are of ("macos" unless set before start): every page is told it when it
  // connects, so it offers only what that system has.
  void set_system(std::string name) { system_ = std::move(name); }
  const std::string& system() const { return system_; }

  const ShellConfig& config() const { return config_; }
  // Creates the configured windows, in order; stops at the first failure.
  Status create_configured_windows();

  // A call of a page of window `window`, from any thread; runs on the main thread and answers
  // through `responder`. Service commands pass the access check first; a refused one has no
  // effect and is rejected with the reason.
  void call(std::string window, std::string command, Json args, bool bytes_payload,
            std::shared_ptr<Responder> responder);

  // The user asks to close the window (title-bar button); the same path as close().
  Status request_close(std::string_view label) { return close(label); }
  // The Dock icon was clicked.
  void reopen();

  // Event subscriptions of the window's page, dropped when its page goes away.
  bool listens(std::string_view label, std::string_view event) const;
  void drop_listeners(std::string_view label);

  // The events emitted lately, oldest first: the last 2,000, less the oldest as long as their
  // payloads and names pass kEmittedBytesKept (the newest is always kept). Only kept while
  // something reads them: the fake shell of the tests and the control channel turn keeping on.
  static constexpr std::size_t kEmittedKept = 2000;
  static constexpr std::size_t kEmittedBytesKept = 8 * 1024 * 1024;
  void keep_emitted_events(bool keep);
  std::vector<EmittedEvent> emitted_events() const;
  std::size_t emitted_bytes() const;  // what the kept events take
  void clear_emitted_events();

  // Longest event name a page may listen to or emit.
  static constexpr std::size_t kMaxEventNameBytes = 256;

  MainLoop& loop() { return loop_; }

  // ---- Shell
  bool has_window(std::string_view label) const override;
  Status create_window(const WindowConfig& config) override;
  std::optional<WindowState> window_state(std::string_view label) const override;
  std::vector<WindowState> windows() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status center(std::string_view label) override;
  Status close(std::string_view label) override;
  Status set_size(std::string_view label, PhysicalSize size) override;
  Status set_position(std::string_view label, PhysicalPosition position) override;
  Status set_background_color(std::string_view label, Rgba color) override;
  Status set_webview_background_color(std::string_view label, Rgba color) override;
  Status set_shadow(std::string_view label, bool shadow) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  bool with_native_window(std::string_view label,
                          const std::function<void(NativeWindow&)>& fn) override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::vector<Monitor> available_monitors() const override;
  void show_app() override;
  void hide_app() override;
  bool app_hidden() const override;
  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_to(std::string_view label, std::string_view event,
                 std::string payload_json) override;
  void set_command_handler(CommandHandler* handler) override;
  void set_window_event_handler(std::function<void(WindowEvent&)> handler) override;
  void set_run_event_handler(std::function<void(RunEvent)> handler) override;
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  void spawn(std::function<void()> fn) override;
  int run() override;
  void exit(int code) override;

 protected:
  // Hands one event to the page of `label` (called only when that page listens to it).
  virtual void deliver(std::string_view label, std::string_view event,
                       const std::string& payload_json) = 0;
  virtual void window_created(const WindowState&) {}
  virtual void window_destroyed(std::string_view) {}

  WindowRegistry& registry() { return registry_; }

 private:
  class Native;
  void service_call(const std::string& window, const std::string& name, const ServiceCommand& sc,
                    const Json& args, Responder& responder);
  Result<Json> event_service(const std::string& window, const std::string& command,
                             const Json& args);
  Result<Json> window_service(const std::string& window, const std::string& command,
                              const Json& args);
  Result<Json> app_service(const std::string& command);
  Result<Json> permissions_service(const std::string& command);
  Result<Json> process_service(const std::string& command, const Json& args);
  void updater_service(const std::string& window, const std::string& name,
                       const std::string& command, const Json& args,
                       std::shared_ptr<Responder> responder);
  void broadcast(const std::string& target, std::string_view event, const std::string& payload);
  void run_event(RunEvent e);
  void record(EmittedEvent e);

  ShellConfig config_;
  Monitors& monitors_;
  WindowRegistry registry_;
  MainLoop loop_;
  TaskPool pool_;
  Permissions* permissions_ = nullptr;
  std::string system_ = "macos";
  ProcessControl* process_ = nullptr;
  UpdateService* updater_ = nullptr;

  std::atomic<CommandHandler*> handler_{nullptr};
  mutable std::mutex hooks_mutex_;  // guards window_event_handler_ and run_event_handler_
  std::function<void(WindowEvent&)> window_event_handler_;
  std::function<void(RunEvent)> run_event_handler_;

  std::atomic<bool> app_hidden_{false};

  mutable std::mutex listeners_mutex_;  // guards listeners_ and next_listener_id_
  // window label -> event name -> listener ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>>
      listeners_;
  std::uint64_t next_listener_id_ = 1;

  mutable std::mutex emitted_mutex_;  // guards emitted_, emitted_bytes_ and keep_emitted_
  std::deque<EmittedEvent> emitted_;
  std::size_t emitted_bytes_ = 0;
  bool keep_emitted_ = false;
};

Json to_json(const Monitor& monitor);

}  // namespace wendro::platform

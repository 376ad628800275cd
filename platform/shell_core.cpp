/*
 * Takes calls from window pages, queues each on the main loop and answers it through its
 * responder, either from a built-in service or from the application's command handler. Events
 * travel the other way: emit, emit_to and the pages' own emit calls meet in broadcast, which looks
 * up the subscriptions and hands the payload to the deliver function of the derived class. Window
 * operations mostly forward to the registry; creating and closing also run hooks. Subscriptions,
 * hooks and the event log each have their own mutex, and outside code runs only after the
 * subscription or hook mutex is released.
 */
#include "platform/shell_core.h"

#include <fmt/format.h>

#include "base/log.h"

namespace wendro::platform {
namespace {

constexpr const char* kTarget = "wendro_platform::shell";

// The same sum is added when an event is recorded and subtracted when it is dropped, so a stored
// event must not change in between. Container overhead is not counted.
std::size_t event_bytes(const EmittedEvent& e) {
  return e.target.size() + e.event.size() + e.payload_json.size();
}

// An event name's own check and the bound on its length, which a listener or an event keeps in
// memory as long as it lives.
Status check_event_name(std::string_view name) {
  // The length is tested first, so an overlong name is reported by its size and not echoed back in
  // the error. A name of 256 bytes passes this test and one of 257 is refused.
  if (name.size() > ShellCore::kMaxEventNameBytes)
    return err(fmt::format("invalid event name: {} bytes long, at most {} are accepted",
                           name.size(), ShellCore::kMaxEventNameBytes));
  if (!valid_event_name(name))
    return err(fmt::format("invalid event name `{}`: only letters, digits, '-', '/', ':' and '_'",
                           name));
  return {};
}

// Shared refusal text: service_call uses it for an unknown service or command, updater_service
// also for an updater that was never set.
Error not_available(std::string_view name) {
  return err(fmt::format("{} is not available on this platform", name));
}

Result<std::string> string_arg(const Json& args, const char* key) {
  // The order of these tests matters: indexing a const Json with a key that is absent is
  // undefined, so contains has to succeed before args[key] is evaluated.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return err(fmt::format("missing or invalid `{}`: expected a string", key));
  return args[key].get<std::string>();
}

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

// A missing monitor is a normal answer for the page, sent as null and not as an error.
Json monitor_or_null(const std::optional<Monitor>& m) {
  return m ? to_json(*m) : Json(nullptr);
}

}  // namespace

Json to_json(const Monitor& m) {
  return Json{{"name", m.name},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"scaleFactor", m.scale_factor}};
}

// The native window of the registry's state: the backends here have no desktop window, so the
// styling is recorded for whoever shows the page (and for tests).
class ShellCore::Native : public NativeWindow {
 public:
  // Keeps a reference to the registry but its own copy of the label, so the object must not
  // outlive the core. The setters return nothing, so the registry's results are dropped and a
  // caller is not told when a label is no longer known.
  Native(WindowRegistry& r, std::string label) : r_(r), label_(std::move(label)) {}
  void set_background_color(Rgba c) override { (void)r_.native_background_color(label_, c); }
  void set_opaque(bool o) override { (void)r_.native_opaque(label_, o); }
  void set_has_shadow(bool s) override { (void)r_.native_has_shadow(label_, s); }
  void invalidate_shadow() override { (void)r_.native_invalidate_shadow(label_); }
  void set_collection_behavior(std::uint64_t b) override {
    (void)r_.native_collection_behavior(label_, b);
  }
  void set_level(std::int64_t l) override { (void)r_.native_level(label_, l); }

 private:
  WindowRegistry& r_;
  std::string label_;
};

// The monitors are borrowed, here and by the registry, and must outlive this object.
ShellCore::ShellCore(ShellConfig config, Monitors& monitors)
    : config_(std::move(config)), monitors_(monitors), registry_(monitors) {}

ShellCore::~ShellCore() = default;

Status ShellCore::create_configured_windows() {
  // Windows made before a failure stay. With three configured and the second failing, the first
  // exists, the third is never tried and the caller gets the second's error.
  for (const auto& w : config_.windows) {
    Status s = create_window(w);
    if (!s) return s;
  }
  return {};
}

// ---------------------------------------------------------------- calls of the pages

void ShellCore::call(std::string window, std::string command, Json args, bool bytes_payload,
                     std::shared_ptr<Responder> responder) {
  // The closure is stored in a std::function, so everything it captures must be copyable. It is
  // mutable because the body moves args and the responder out of it.
  post([this, window = std::move(window), command = std::move(command), args = std::move(args),
        bytes_payload, responder = std::move(responder)]() mutable {
    if (auto sc = parse_service_command(command)) {
      // The grant is looked up for the calling window, before any service code sees the arguments.
      // Both this branch and the ones below must return, or the call would fall through to the
      // application handler and be answered twice.
      if (!service_command_allowed(config_.grants, sc->key(), window)) {
        log::warn(kTarget, "Refused {} from window {}", command, window);
        responder->reject(refusal_text(command, window));
        return;
      }
      // The updater's calls take as long as a download: they answer from a worker.
      if (sc->service == "updater") {
        updater_service(window, command, sc->command, args, std::move(responder));
        return;
      }
      service_call(window, command, *sc, args, *responder);
      return;
    }
    // The handler is read when the queued call runs, not when the page made it. With no handler
    // set, the call ends as command not found.
    CommandHandler* handler = handler_.load();
    bool handled = false;
    if (handler) {
      // The invocation gets a copy of the responder while args is moved; the local responder is
      // still needed for the check below.
      Invocation inv{window, command, std::move(args), bytes_payload, responder};
      handled = handler->dispatch(std::move(inv));
    }
    // A handler may return false after it has already answered, so both conditions are tested to
    // avoid a second answer. A handler that returns true may still answer later through its copy
    // of the responder.
    if (!handled && !responder->answered())
      responder->reject(command_not_found_text(command));
  });
}

void ShellCore::service_call(const std::string& window, const std::string& name,
                             const ServiceCommand& sc, const Json& args, Responder& responder) {
  // Starts as a refusal, so a service name that matches no branch is rejected without a branch of
  // its own.
  Result<Json> r = not_available(name);
  if (sc.service == "event")
    r = event_service(window, sc.command, args);
  else if (sc.service == "window")
    r = window_service(window, sc.command, args);
  else if (sc.service == "app")
    r = app_service(sc.command);
  else if (sc.service == "macos-permissions")
    r = permissions_service(sc.command);
  else if (sc.service == "process")
    r = process_service(sc.command, args);
  // The services return a discarded Json for a command they do not know. It is turned into an
  // error here and must not reach resolve, since it is a marker and not a value. A plain null is
  // different: it means success with nothing to return.
  if (r.ok() && r->is_discarded()) r = not_available(name);
  if (r.ok())
    responder.resolve(*r);
  else
    responder.reject(r.error());
}

Result<Json> ShellCore::event_service(const std::string& window, const std::string& command,
                                      const Json& args) {
  // Every event command needs a valid name, so this runs before the command is looked at. An
  // unknown command without a name therefore reports the missing argument, not that it is
  // unavailable.
  auto event = string_arg(args, "event");
  if (!event) return Error{event.error()};
  if (auto name = check_event_name(*event); !name) return Error{name.error()};
  if (command == "listen") {
    std::lock_guard lock(listeners_mutex_);
    // One counter serves all windows and event names, so an id is not reused when a listener goes.
    // The first id is 1.
    std::uint64_t id = next_listener_id_++;
    listeners_[window][*event].insert(id);
    return Json(id);
  }
  if (command == "unlisten") {
    // The value is read as signed first, so that -1 is refused here and not turned into a huge
    // unsigned id below.
    if (!args.contains("eventId") || !args["eventId"].is_number_integer() ||
        args["eventId"].get<std::int64_t>() < 0)
      return err("missing or invalid `eventId`: expected a listener id");
    auto id = args["eventId"].get<std::uint64_t>();
    std::lock_guard lock(listeners_mutex_);
    auto w = listeners_.find(window);
    if (w != listeners_.end()) {
      auto e = w->second.find(*event);
      if (e != w->second.end()) {
        e->second.erase(id);
        // An empty set is removed so that names no longer listened to do not pile up. An unknown
        // window, name or id changes nothing and still answers null, so unlisten can be repeated.
        if (e->second.empty()) w->second.erase(e);
      }
    }
    return Json(nullptr);
  }
  // A payload that is absent is sent as the JSON text null. The text comes from dump, so it needs
  // no check like the one in emit.
  std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
  if (command == "emit") {
    broadcast("", *event, payload);
    return Json(nullptr);
  }
  if (command == "emit_to") {
    std::string target;
    // The target is accepted either as a plain string or as an object with a label: "main" and
    // {"label": "main"} both address main.
    if (args.contains("target") && args["target"].is_string())
      target = args["target"].get<std::string>();
    else if (args.contains("target") && args["target"].is_object() &&
             args["target"].contains("label") && args["target"]["label"].is_string())
      target = args["target"]["label"].get<std::string>();
    else
      return err("missing or invalid `target`: expected a window label");
    broadcast(target, *event, payload);
    return Json(nullptr);
  }
  return Json(Json::value_t::discarded);
}

Result<Json> ShellCore::window_service(const std::string& window, const std::string& command,
                                       const Json& args) {
  // A call acts on its own window unless the arguments carry a string label. A label of another
  // type is ignored, not refused.
  std::string label = window;
  if (args.is_object() && args.contains("label") && args["label"].is_string())
    label = args["label"].get<std::string>();

  auto status_json = [](Status s) -> Result<Json> {
    if (!s) return Error{s.error()};
    return Json(nullptr);
  };
  // The commands from here down to the monitor list do not need the window state; the operations
  // report a bad label through their own status. They have to stay above the state lookup.
  if (command == "show") return status_json(show(label));
  if (command == "hide") return status_json(hide(label));
  if (command == "center") return status_json(center(label));
  if (command == "close") return status_json(close(label));
  if (command == "set_focus") return status_json(set_focus(label));
  if (command == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& w : windows()) labels.push_back(w.label);
    return labels;
  }
  if (command == "primary_monitor") return monitor_or_null(primary_monitor());
  if (command == "available_monitors") {
    Json list = Json::array();
    for (const auto& m : available_monitors()) list.push_back(to_json(m));
    return list;
  }
  // One copy of the state serves the answers below. For a label that does not exist, even an
  // unknown command ends as window not found.
  auto st = window_state(label);
  if (!st) return window_not_found(label);
  if (command == "current_monitor") return monitor_or_null(current_monitor(label));
  if (command == "scale_factor") {
    auto m = current_monitor(label);
    // A window that lies on no known monitor gets a factor of 1.0, so the page can always
    // calculate with the answer.
    return Json(m ? m->scale_factor : 1.0);
  }
  if (command == "is_visible") return Json(st->visible);
  if (command == "is_focused") return Json(st->focused);
  if (command == "is_decorated") return Json(st->decorations);
  if (command == "is_resizable") return Json(st->resizable);
  if (command == "is_always_on_top") return Json(st->always_on_top);
  // These answers are fixed and do not come from the window state, so they stay the same whatever
  // the window's configuration.
  if (command == "is_closable" || command == "is_maximizable" || command == "is_minimizable" ||
      command == "is_enabled")
    return Json(true);
  if (command == "is_maximized" || command == "is_minimized" || command == "is_fullscreen")
    return Json(false);
  // Inner and outer give the same size, and likewise the same position below: the state holds one
  // of each, with no separate frame.
  if (command == "inner_size" || command == "outer_size") return size_json(st->inner_size);
  if (command == "inner_position" || command == "outer_position")
    return position_json(st->position);
  if (command == "title") return Json(st->title);
  if (command == "theme") return Json(nullptr);
  return Json(Json::value_t::discarded);
}

Result<Json> ShellCore::app_service(const std::string& command) {
  if (command == "version") return Json(config_.version);
  if (command == "name") return Json(config_.product_name);
  if (command == "identifier") return Json(config_.identifier);
  if (command == "shell_version") return Json("1.0.0");
  if (command == "bundle_type") return Json(nullptr);
  return Json(Json::value_t::discarded);
}

Result<Json> ShellCore::permissions_service(const std::string& command) {
  constexpr std::string_view suffix = "_permission";
  bool check = command.starts_with("check_");
  bool request = command.starts_with("request_");
  if ((!check && !request) || !std::string_view(command).ends_with(suffix))
    return Json(Json::value_t::discarded);
  std::string_view kind(command);
  kind.remove_prefix(check ? 6 : 8);
  kind.remove_suffix(suffix.size());
  auto p = permission_from_name(kind);
  // Both an unknown permission name and an unset permissions object give the marker, which the
  // page sees as not available.
  if (!p || !permissions_) return Json(Json::value_t::discarded);
  if (check) return Json(permissions_->check(*p));
  bool state = permissions_->request(*p);
  // Asking for the microphone or for input monitoring answers before the user has decided.
  if (*p == Permission::Microphone || *p == Permission::InputMonitoring) return Json(nullptr);
  return Json(state);
}

Result<Json> ShellCore::process_service(const std::string& command, const Json& args) {
  if (!process_) return Json(Json::value_t::discarded);
  if (command == "exit") {
    int code = 0;
    if (args.is_object() && args.contains("code") && args["code"].is_number_integer())
      code = args["code"].get<int>();
    process_->exit(code);
    return Json(nullptr);
  }
  if (command == "restart") {
    Status s = process_->restart();
    if (!s) return Error{s.error()};
    return Json(nullptr);
  }
  return Json(Json::value_t::discarded);
}

void ShellCore::updater_service(const std::string& window, const std::string& name,
                                const std::string& command, const Json& args,
                                std::shared_ptr<Responder> responder) {
  // Holds its own share of the responder, so the copy captured by the worker below can still
  // answer after this function has returned.
  auto answer = [responder](Status s) {
    if (s)
      responder->resolve(Json(nullptr));
    else
      responder->reject(s.error());
  };
  if (!updater_ || (command != "check" && command != "download_and_install")) {
    responder->reject(not_available(name).message);
    return;
  }
  if (command == "check") {
    // Only the check itself runs on the worker; an unset updater or an unknown command was already
    // rejected on the calling thread.
    spawn([this, responder] {
      auto r = updater_->check();
      if (r.ok())
        responder->resolve(*r);
      else
        responder->reject(r.error());
    });
    return;
  }
  // Arguments are checked before anything is spawned, so a bad call takes no worker and starts no
  // download.
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
    return answer(err("missing or invalid `rid`: expected the id of a checked update"));
  std::int64_t rid = args["rid"].get<std::int64_t>();
  // Progress goes to the calling window only, as events of the channel's name.
  std::string channel;
  if (args.contains("onEvent")) {
    // The channel must pass the same check as an event name, because emit_to applies it to each
    // progress message and its failures are dropped below.
    if (!args["onEvent"].is_string() || !check_event_name(args["onEvent"].get<std::string>()))
      return answer(err("invalid `onEvent`: expected a channel name"));
    channel = args["onEvent"].get<std::string>();
  }
  spawn([this, window, channel, rid, answer] {
    // The progress callback refers to window and channel inside this closure, so it may be used
    // only while download_and_install is running. A progress message that cannot be sent does not
    // stop the download. The final answer goes through the responder, not the channel.
    answer(updater_->download_and_install(rid, [&](const Json& message) {
      if (!channel.empty()) (void)emit_to(window, channel, message.dump());
    }));
  });
}

// ---------------------------------------------------------------- events

bool ShellCore::listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  auto w = listeners_.find(label);
  if (w == listeners_.end()) return false;
  auto e = w->second.find(event);
  // The id set is tested as well as the name, so an entry without ids does not count as listening.
  return e != w->second.end() && !e->second.empty();
}

void ShellCore::drop_listeners(std::string_view label) {
  std::lock_guard lock(listeners_mutex_);
  auto w = listeners_.find(label);
  if (w != listeners_.end()) listeners_.erase(w);
}

void ShellCore::keep_emitted_events(bool keep) {
  std::lock_guard lock(emitted_mutex_);
  keep_emitted_ = keep;
  // Turning keeping off also empties the log and resets its byte count; the two must change
  // together.
  if (!keep) {
    emitted_.clear();
    emitted_bytes_ = 0;
  }
}

void ShellCore::record(EmittedEvent e) {
  std::lock_guard lock(emitted_mutex_);
  if (!keep_emitted_) return;
  // The size is taken before the event is moved, since the moved-from strings would no longer give
  // it.
  emitted_bytes_ += event_bytes(e);
  emitted_.push_back(std::move(e));
  // Drops from the oldest end until both limits hold. With 5 MiB kept and 4 MiB added, the total
  // of 9 MiB passes the 8 MiB limit, so the older event goes and 4 MiB remain. A single 10 MiB
  // event stays, because the byte limit applies only while more than one is held.
  while (emitted_.size() > kEmittedKept ||
         (emitted_.size() > 1 && emitted_bytes_ > kEmittedBytesKept)) {
    emitted_bytes_ -= event_bytes(emitted_.front());
    emitted_.pop_front();
  }
}

std::size_t ShellCore::emitted_bytes() const {
  std::lock_guard lock(emitted_mutex_);
  return emitted_bytes_;
}

std::vector<EmittedEvent> ShellCore::emitted_events() const {
  std::lock_guard lock(emitted_mutex_);
  return {emitted_.begin(), emitted_.end()};
}

void ShellCore::clear_emitted_events() {
  std::lock_guard lock(emitted_mutex_);
  emitted_.clear();
  emitted_bytes_ = 0;
}

void ShellCore::broadcast(const std::string& target, std::string_view event,
                          const std::string& payload) {
  // Recorded before the listeners are looked up, so the log also shows events that no page
  // received.
  record({target, std::string(event), payload});
  std::vector<std::string> to;
  {
    std::lock_guard lock(listeners_mutex_);
    // Labels are copied under the lock and delivery follows after its release, so deliver may
    // itself call listens or drop_listeners; the mutex is not recursive. A page can therefore
    // still be handed an event just after it stopped listening. An empty target selects every
    // listening window.
    for (const auto& [label, events] : listeners_) {
      if (!target.empty() && label != target) continue;
      auto e = events.find(event);
      if (e != events.end() && !e->second.empty()) to.push_back(label);
    }
  }
  // Delivery happens on the thread that emitted, which may be a worker.
  for (const auto& label : to) deliver(label, event, payload);
}

Status ShellCore::emit(std::string_view event, std::string payload_json) {
  if (auto name = check_event_name(event); !name) return name;
  // The payload is passed on as text, so it is only tested for being valid JSON and not rebuilt.
  // The string hello without quotes is refused, while "hello" with its quotes is accepted.
  if (!Json::accept(payload_json)) return err(fmt::format("payload of `{}` is not JSON", event));
  broadcast("", event, payload_json);
  return {};
}

Status ShellCore::emit_to(std::string_view label, std::string_view event,
                          std::string payload_json) {
  if (auto name = check_event_name(event); !name) return name;
  if (!Json::accept(payload_json)) return err(fmt::format("payload of `{}` is not JSON", event));
  broadcast(std::string(label), event, payload_json);
  return {};
}

// ---------------------------------------------------------------- windows

bool ShellCore::has_window(std::string_view label) const { return registry_.has(label); }

Status ShellCore::create_window(const WindowConfig& config) {
  Status s = registry_.create(config);
  if (!s) return s;
  // The hook gets the state as the registry stored it, not the configuration, and is skipped if
  // the window is already gone.
  if (auto st = registry_.state(config.label)) window_created(*st);
  return {};
}

std::optional<WindowState> ShellCore::window_state(std::string_view label) const {
  return registry_.state(label);
}
std::vector<WindowState> ShellCore::windows() const { return registry_.all(); }
Status ShellCore::show(std::string_view label) { return registry_.show(label); }
Status ShellCore::hide(std::string_view label) { return registry_.hide(label); }
Status ShellCore::set_focus(std::string_view label) { return registry_.set_focus(label); }
Status ShellCore::center(std::string_view label) { return registry_.center(label); }

Status ShellCore::close(std::string_view label) {
  // Closing has two steps: the window is marked here, where an error reaches the caller at once,
  // and the rest runs on the main loop. A successful status therefore means that closing was
  // started, not that the window is gone.
  Status s = registry_.begin_close(label);
  if (!s) return s;
  post([this, label = std::string(label)] {
    if (!registry_.closing(label)) return;
    WindowEvent ev{WindowEvent::Kind::CloseRequested, label};
    std::function<void(WindowEvent&)> handler;
    {
      std::lock_guard lock(hooks_mutex_);
      // The handler is copied so that it runs without the lock and may replace itself. The same
      // copy gets both events of this close, even if another handler is set meanwhile.
      handler = window_event_handler_;
    }
    if (handler) handler(ev);
    // Clears the closing mark, leaving the window and its subscriptions as they were.
    if (ev.close_prevented) {
      registry_.cancel_close(label);
      return;
    }
    // The window leaves the registry and loses its subscriptions before the hook and the Destroyed
    // event run, so code reacting to either no longer finds it.
    registry_.remove(label);
    drop_listeners(label);
    window_destroyed(label);
    WindowEvent gone{WindowEvent::Kind::Destroyed, label};
    if (handler) handler(gone);
  });
  return {};
}

Status ShellCore::set_size(std::string_view l, PhysicalSize s) { return registry_.set_size(l, s); }
Status ShellCore::set_position(std::string_view l, PhysicalPosition p) {
  return registry_.set_position(l, p);
}
Status ShellCore::set_background_color(std::string_view l, Rgba c) {
  return registry_.set_background_color(l, c);
}
Status ShellCore::set_webview_background_color(std::string_view l, Rgba c) {
  return registry_.set_webview_background_color(l, c);
}
Status ShellCore::set_shadow(std::string_view l, bool s) { return registry_.set_shadow(l, s); }
Status ShellCore::set_ignore_cursor_events(std::string_view l, bool i) {
  return registry_.set_ignore_cursor_events(l, i);
}
Status ShellCore::set_always_on_top(std::string_view l, bool t) {
  return registry_.set_always_on_top(l, t);
}

bool ShellCore::with_native_window(std::string_view label,
                                   const std::function<void(NativeWindow&)>& fn) {
  if (!registry_.has(label)) return false;
  // The object lives only for the duration of fn, which must not keep the reference. For an
  // unknown label fn is not called at all.
  Native native(registry_, std::string(label));
  fn(native);
  return true;
}

std::optional<Monitor> ShellCore::primary_monitor() const { return monitors_.primary(); }
std::optional<Monitor> ShellCore::current_monitor(std::string_view label) const {
  return registry_.monitor_of(label);
}
std::vector<Monitor> ShellCore::available_monitors() const { return monitors_.all(); }

void ShellCore::show_app() { app_hidden_ = false; }
void ShellCore::hide_app() { app_hidden_ = true; }
bool ShellCore::app_hidden() const { return app_hidden_; }

// ---------------------------------------------------------------- hooks, threads, loop

void ShellCore::set_command_handler(CommandHandler* handler) { handler_ = handler; }

void ShellCore::set_window_event_handler(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(hooks_mutex_);
  window_event_handler_ = std::move(handler);
}

void ShellCore::set_run_event_handler(std::function<void(RunEvent)> handler) {
  std::lock_guard lock(hooks_mutex_);
  run_event_handler_ = std::move(handler);
}

void ShellCore::run_event(RunEvent e) {
  std::function<void(RunEvent)> handler;
  {
    // Same pattern as in close: copy under the lock, call outside it, so a handler can set a new
    // one without deadlock.
    std::lock_guard lock(hooks_mutex_);
    handler = run_event_handler_;
  }
  if (handler) handler(e);
}

void ShellCore::reopen() {
  post([this] { run_event(RunEvent::Reopen); });
}

void ShellCore::post(std::function<void()> fn) { loop_.post(std::move(fn)); }
bool ShellCore::is_main_thread() const { return loop_.is_main_thread(); }
void ShellCore::spawn(std::function<void()> fn) { pool_.spawn(std::move(fn)); }

int ShellCore::run() {
  return loop_.run([this] { run_event(RunEvent::Ready); });
}

void ShellCore::exit(int code) {
  // The ExitRequested handler finishes before the loop is told to stop, both within one queued
  // task. It receives the event by value and has no way to call the exit off.
  post([this, code] {
    run_event(RunEvent::ExitRequested);
    loop_.exit(code);
  });
}

}  // namespace wendro::platform

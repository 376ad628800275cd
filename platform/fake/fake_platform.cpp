/*
 * Joins the fakes into one platform and makes them drivable by control verbs. The verbs of the
 * shell are defined here, while each other fake brings its own and is only registered.
 * FakePlatform builds the monitors, the shell and the other fakes in that order, links them and
 * then registers every verb on its channel; start() creates the windows. The verbs keep references
 * to these objects, so the channel must not call them after the objects are gone.
 */
#include "platform/fake/fake_platform.h"

#include <fmt/format.h>

namespace wendro::platform {
namespace {

// An empty `url_of` leaves "pageUrl" out of the window states. The state_json helper is copied
// into both verbs that use it, so it outlives this call; the shell is held by reference.
void add_shell_verbs(ControlChannel& c, ShellCore& shell,
                     std::function<std::string(std::string_view)> url_of) {
  auto state_json = [url_of = std::move(url_of)](const WindowState& s) {
    Json j = to_json(s);
    if (url_of) j["pageUrl"] = url_of(s.label);
    return j;
  };
  c.add_verb("windows", [&shell, state_json](const Json&) -> Result<Json> {
    Json list = Json::array();
    for (const auto& w : shell.windows()) list.push_back(state_json(w));
    return list;
  });
  c.add_verb("window", [&shell, state_json](const Json& a) -> Result<Json> {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    auto s = shell.window_state(*label);
    if (!s) return err(fmt::format("window not found: {}", *label));
    return state_json(*s);
  });
  c.add_verb("close_window", [&shell](const Json& a) -> Result<Json> {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    return control_answer(shell.request_close(*label));
  });
  c.add_verb("reopen", [&shell](const Json&) -> Result<Json> {
    shell.reopen();
    return Json(nullptr);
  });
  c.add_verb("app", [&shell](const Json&) -> Result<Json> {
    return Json{{"hidden", shell.app_hidden()}};
  });
  c.add_verb("events", [&shell](const Json&) -> Result<Json> {
    Json list = Json::array();
    for (const auto& e : shell.emitted_events())
      list.push_back(Json{{"target", e.target},
                          {"event", e.event},
                          {"payload", Json::parse(e.payload_json, nullptr, false)}});
    return list;
  });
  // Whether the page of a window listens to an event (a page subscribes once it has loaded).
  c.add_verb("listens", [&shell](const Json& a) -> Result<Json> {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    auto event = control_string(a, "event");
    if (!event) return Error{event.error()};
    return Json(shell.listens(*label, *event));
  });
  // Broadcasts an event as the core would, so page tests can drive a page's every state.
  c.add_verb("emit", [&shell](const Json& a) -> Result<Json> {
    auto event = control_string(a, "event");
    if (!event) return Error{event.error()};
    // A missing payload is sent as null. The value is dumped because the shell takes payloads as
    // JSON text.
    return control_answer(shell.emit(*event, a.value("payload", Json(nullptr)).dump()));
  });
  c.add_verb("clear_events", [&shell](const Json&) -> Result<Json> {
    shell.clear_emitted_events();
    return Json(nullptr);
  });
}

}  // namespace

void add_fake_control_verbs(ControlChannel& c, ShellCore& shell, FakeMonitors& monitors,
                            FakeSeams& f, std::function<std::string(std::string_view)> url_of) {
  add_shell_verbs(c, shell, std::move(url_of));
  add_monitor_verbs(c, monitors);
  add_shortcut_verbs(c, f.shortcuts);
  add_workspace_verbs(c, f.workspace);
  add_clipboard_verbs(c, f.clipboard);
  add_key_synth_verbs(c, f.keys);
  // Takes the key synth as well as the tap, the same pair that FakeSeams connects.
  add_keyboard_tap_verbs(c, f.keyboard_tap, f.keys);
  add_url_opener_verbs(c, f.url_opener);
  add_launch_at_login_verbs(c, f.launch_at_login);
  add_permission_verbs(c, f.permissions);
  add_process_verbs(c, f.process);
  add_clock_verbs(c, f.clock);
  add_audio_output_verbs(c, f.audio_output);
}

// Members are built in the order of their declaration: the shell needs the address of the
// monitors, and the fakes need the shell. The control channel is declared last and so destroyed
// first, before the objects its verbs refer to.
FakePlatform::FakePlatform(ShellConfig config)
    : shell_(std::make_unique<FakeShell>(std::move(config), &monitors_)),
      fakes_(std::make_unique<FakeSeams>(shell_.get())) {
  // The shell exists before its permission and process fakes, so they are attached afterwards and
  // not passed to its constructor.
  shell_->set_permissions(&fakes_->permissions);
  shell_->set_process_control(&fakes_->process);
  add_fake_control_verbs(control_, *shell_, monitors_, *fakes_);
}

FakePlatform::~FakePlatform() = default;

// Fakes set up between construction and this call are already in place when the configured windows
// are created.
Status FakePlatform::start() { return shell_->create_configured_windows(); }

}  // namespace wendro::platform

#include "platform/fake/fake_platform.h"

#include <fmt/format.h>

namespace wendro::platform {
namespace {

Json stroke_json(const KeyStroke& k) { return Json{{"key", k.key}, {"modifiers", k.modifiers}}; }

std::optional<std::string> optional_text(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  return std::nullopt;
}

// Positive numbers built in-process are signed JSON integers, parsed ones unsigned: take either.
bool is_whole(const Json& j) {
  return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

}  // namespace

Status set_monitors_from_json(FakeMonitors& monitors, const Json& list,
                              std::optional<std::size_t> primary) {
  if (!list.is_array()) return err("monitors must be a JSON array");
  std::vector<Monitor> out;
  for (const auto& m : list) {
    if (!m.is_object() || !m.contains("width") || !m.contains("height") ||
        !is_whole(m["width"]) || !is_whole(m["height"]))
      return err("every monitor needs a whole `width` and `height`");
    Monitor mon;
    mon.name = m.value("name", fmt::format("Display {}", out.size() + 1));
    mon.size = {m["width"].get<std::uint32_t>(), m["height"].get<std::uint32_t>()};
    mon.position = {m.value("x", 0), m.value("y", 0)};
    mon.scale_factor = m.value("scale", 1.0);
    if (!(mon.scale_factor > 0)) return err("a monitor's `scale` must be above 0");
    if (m.value("primary", false)) primary = out.size();
    out.push_back(std::move(mon));
  }
  if (primary && *primary >= out.size()) return err("`primary` names no monitor");
  monitors.set(std::move(out), primary);
  return {};
}

void add_fake_control_verbs(ControlChannel& c, ShellCore& shell, FakeMonitors& monitors,
                            FakeSeams& f, std::function<std::string(std::string_view)> url_of) {
  add_audio_output_verbs(c, f.audio_output);
  using R = Result<Json>;
  auto state_json = [url_of](const WindowState& s) {
    Json j = to_json(s);
    if (url_of) j["pageUrl"] = url_of(s.label);
    return j;
  };
  auto status = [](Status s) -> R {
    if (!s) return Error{s.error()};
    return Json(nullptr);
  };

  // ---- shell
  c.add_verb("windows", [&shell, state_json](const Json&) -> R {
    Json list = Json::array();
    for (const auto& w : shell.windows()) list.push_back(state_json(w));
    return list;
  });
  c.add_verb("window", [&shell, state_json](const Json& a) -> R {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    auto s = shell.window_state(*label);
    if (!s) return err(fmt::format("window not found: {}", *label));
    return state_json(*s);
  });
  c.add_verb("close_window", [&shell, status](const Json& a) -> R {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    return status(shell.request_close(*label));
  });
  c.add_verb("reopen", [&shell](const Json&) -> R {
    shell.reopen();
    return Json(nullptr);
  });
  c.add_verb("app", [&shell](const Json&) -> R { return Json{{"hidden", shell.app_hidden()}}; });
  c.add_verb("events", [&shell](const Json&) -> R {
    Json list = Json::array();
    for (const auto& e : shell.emitted_events())
      list.push_back(Json{{"target", e.target},
                          {"event", e.event},
                          {"payload", Json::parse(e.payload_json, nullptr, false)}});
    return list;
  });
  // Whether the page of a window listens to an event (a page subscribes once it has loaded).
  c.add_verb("listens", [&shell](const Json& a) -> R {
    auto label = control_string(a, "label");
    if (!label) return Error{label.error()};
    auto event = control_string(a, "event");
    if (!event) return Error{event.error()};
    return Json(shell.listens(*label, *event));
  });
  // Broadcasts an event as the core would, so page tests can drive a page's every state.
  c.add_verb("emit", [&shell, status](const Json& a) -> R {
    auto event = control_string(a, "event");
    if (!event) return Error{event.error()};
    return status(shell.emit(*event, a.value("payload", Json(nullptr)).dump()));
  });
  c.add_verb("clear_events", [&shell](const Json&) -> R {
    shell.clear_emitted_events();
    return Json(nullptr);
  });
  c.add_verb("set_monitors", [&monitors, status](const Json& a) -> R {
    std::optional<std::size_t> primary;
    if (a.contains("primary") && is_whole(a["primary"]))
      primary = a["primary"].get<std::size_t>();
    return status(set_monitors_from_json(monitors, a.value("monitors", Json::array()), primary));
  });

  // ---- global shortcuts
  auto edge = [&f, status](bool press) {
    return [&f, status, press](const Json& a) -> R {
      auto s = control_string(a, "shortcut");
      if (!s) return Error{s.error()};
      return status(press ? f.shortcuts.press(*s) : f.shortcuts.release(*s));
    };
  };
  c.add_verb("press_shortcut", edge(true));
  c.add_verb("release_shortcut", edge(false));
  c.add_verb("refuse_shortcut", [&f](const Json& a) -> R {
    auto s = control_string(a, "shortcut");
    if (!s) return Error{s.error()};
    f.shortcuts.refuse(*s);
    return Json(nullptr);
  });
  c.add_verb("shortcuts", [&f](const Json&) -> R { return Json(f.shortcuts.registered()); });

  // ---- workspace
  auto app_from = [](const Json& a) -> Result<RunningApp> {
    RunningApp app;
    app.bundle_id = a.value("bundleId", "");
    app.name = a.value("name", "");
    app.pid = a.value("pid", -1);
    return app;
  };
  c.add_verb("set_frontmost", [&f, app_from](const Json& a) -> R {
    if (a.is_null() || (a.is_object() && a.empty())) {
      f.workspace.set_frontmost(std::nullopt);
      return Json(nullptr);
    }
    if (!a.is_object()) return err("set_frontmost takes {bundleId, name, pid}");
    f.workspace.set_frontmost(*app_from(a));
    return Json(nullptr);
  });
  c.add_verb("add_running_app", [&f, app_from](const Json& a) -> R {
    f.workspace.add_running(*app_from(a));
    return Json(nullptr);
  });
  c.add_verb("activations", [&f](const Json&) -> R { return Json(f.workspace.activations()); });

  // ---- clipboard and keys
  c.add_verb("clipboard", [&f](const Json&) -> R {
    auto t = f.clipboard.text();
    return t ? Json(*t) : Json(nullptr);
  });
  c.add_verb("set_clipboard", [&f, status](const Json& a) -> R {
    if (auto t = optional_text(a, "text")) return status(f.clipboard.set_text(*t));
    return status(f.clipboard.clear());
  });
  c.add_verb("fail_clipboard", [&f](const Json& a) -> R {
    f.clipboard.fail_with(optional_text(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("keys_sent", [&f](const Json&) -> R {
    Json list = Json::array();
    for (const auto& k : f.keys.sent()) list.push_back(stroke_json(k));
    return list;
  });
  c.add_verb("clear_keys", [&f](const Json&) -> R {
    f.keys.clear();
    return Json(nullptr);
  });
  c.add_verb("fail_keys", [&f](const Json& a) -> R {
    f.keys.fail_synthesis(optional_text(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("fail_key_posting", [&f](const Json& a) -> R {
    f.keys.fail_posting(optional_text(a, "error"));
    return Json(nullptr);
  });

  // ---- the target application's text field
  auto document_json = [](const FakeDocument& d) {
    return Json{{"text", d.text},
                {"selectionStart", d.selection_start},
                {"selectionLength", d.selection_length}};
  };
  auto offset = [](const Json& a, const char* key, std::size_t fallback) -> Result<std::size_t> {
    if (!a.is_object() || !a.contains(key)) return fallback;
    if (!a[key].is_number_integer() || a[key].get<std::int64_t>() < 0)
      return err(fmt::format("`{}` must be a whole number", key));
    return a[key].get<std::size_t>();
  };
  c.add_verb("document", [&f, document_json](const Json&) -> R {
    return document_json(f.keys.document());
  });
  c.add_verb("set_document", [&f, offset, document_json](const Json& a) -> R {
    auto text = control_string(a, "text");
    if (!text) return Error{text.error()};
    auto start = offset(a, "selectionStart", text->size());
    if (!start) return Error{start.error()};
    auto length = offset(a, "selectionLength", 0);
    if (!length) return Error{length.error()};
    f.keys.set_document(FakeDocument{*text, *start, *length});
    return document_json(f.keys.document());
  });
  c.add_verb("set_selection", [&f, offset, document_json](const Json& a) -> R {
    FakeDocument d = f.keys.document();
    auto start = offset(a, "selectionStart", d.selection_start);
    if (!start) return Error{start.error()};
    auto length = offset(a, "selectionLength", 0);
    if (!length) return Error{length.error()};
    d.selection_start = *start;
    d.selection_length = *length;
    f.keys.set_document(std::move(d));
    return document_json(f.keys.document());
  });

  // ---- keyboard tap (the Fn/Globe key and other modifiers)
  c.add_verb("press_fn", [&f](const Json&) -> R {
    f.keyboard_tap.press_fn();
    return Json(nullptr);
  });
  c.add_verb("release_fn", [&f](const Json&) -> R {
    f.keyboard_tap.release_fn();
    return Json(nullptr);
  });
  c.add_verb("tap_flags", [&f](const Json& a) -> R {
    auto flags = control_int(a, "flags");
    if (!flags || *flags < 0) return err("`flags` must be a whole number");
    f.keyboard_tap.post(flags_changed(static_cast<std::uint64_t>(*flags)));
    return Json(nullptr);
  });
  c.add_verb("refuse_keyboard_tap", [&f](const Json& a) -> R {
    auto refused = control_bool(a, "refused");
    if (!refused) return Error{refused.error()};
    f.keyboard_tap.refuse(*refused);
    return Json(nullptr);
  });

  // ---- the user typing and clicking on the application in front
  auto stroke_from = [](const Json& a, std::string key) -> Result<KeyStroke> {
    KeyStroke stroke{std::move(key), {}};
    if (!a.contains("modifiers")) return stroke;
    if (!a["modifiers"].is_array()) return err("`modifiers` must be a list of names");
    for (const auto& m : a["modifiers"]) {
      if (!m.is_string()) return err("`modifiers` must be a list of names");
      stroke.modifiers.push_back(m.get<std::string>());
    }
    return stroke;
  };
  c.add_verb("type_text", [&f, stroke_from](const Json& a) -> R {
    auto text = control_string(a, "text");
    if (!text) return Error{text.error()};
    auto stroke = stroke_from(a, "");
    if (!stroke) return Error{stroke.error()};
    f.keyboard_tap.type_text(f.keys, *text, stroke->modifiers);
    return Json(nullptr);
  });
  c.add_verb("press_key", [&f, status, stroke_from](const Json& a) -> R {
    auto key = control_string(a, "key");
    if (!key) return Error{key.error()};
    auto stroke = stroke_from(a, *key);
    if (!stroke) return Error{stroke.error()};
    return status(f.keyboard_tap.press_key(f.keys, *stroke));
  });
  c.add_verb("click", [&f, offset](const Json& a) -> R {
    auto at = offset(a, "offset", f.keys.document().text.size());
    if (!at) return Error{at.error()};
    f.keyboard_tap.click(f.keys, *at);
    return Json(nullptr);
  });
  c.add_verb("set_document_owner", [&f](const Json& a) -> R {
    if (a.contains("pid") && a["pid"].is_number_integer()) {
      f.keys.set_document_owner(a["pid"].get<int>());
    } else {
      f.keys.set_document_owner(std::nullopt);
    }
    return Json(nullptr);
  });
  c.add_verb("keyboard_taps", [&f](const Json&) -> R { return Json(f.keyboard_tap.running()); });
  c.add_verb("tap_delay", [&f](const Json& a) -> R {
    auto ms = control_int(a, "ms");
    if (!ms || *ms < 0) return err("`ms` must be a whole number");
    f.keyboard_tap.set_delay(std::chrono::milliseconds(*ms));
    return Json(nullptr);
  });

  // ---- URL opener, launch at login, permissions, process
  c.add_verb("urls_opened", [&f](const Json&) -> R { return Json(f.url_opener.opened()); });
  c.add_verb("fail_url_opener", [&f](const Json& a) -> R {
    f.url_opener.fail_with(optional_text(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("launch_at_login", [&f](const Json&) -> R {
    auto on = f.launch_at_login.is_enabled();
    if (!on) return Error{on.error()};
    return Json{{"enabled", *on}, {"changes", f.launch_at_login.changes()}};
  });
  c.add_verb("fail_launch_at_login", [&f](const Json& a) -> R {
    f.launch_at_login.fail_with(optional_text(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("permissions", [&f](const Json&) -> R {
    Json map = Json::object();
    for (auto p : {Permission::Accessibility, Permission::Camera, Permission::FullDiskAccess,
                   Permission::InputMonitoring, Permission::Microphone,
                   Permission::ScreenRecording})
      map[std::string(permission_name(p))] = f.permissions.check(p);
    return map;
  });
  c.add_verb("set_permission", [&f](const Json& a) -> R {
    auto name = control_string(a, "name");
    if (!name) return Error{name.error()};
    auto granted = control_bool(a, "granted");
    if (!granted) return Error{granted.error()};
    auto p = permission_from_name(*name);
    if (!p) return err(fmt::format("unknown permission `{}`", *name));
    f.permissions.set(*p, *granted);
    return Json(nullptr);
  });
  c.add_verb("process", [&f](const Json&) -> R {
    return Json{{"exits", f.process.exits()}, {"restarts", f.process.restarts()}};
  });
  c.add_verb("exec_on_restart", [&f](const Json& a) -> R {
    auto on = control_bool(a, "enabled");
    if (!on) return Error{on.error()};
    f.process.exec_on_restart(*on);
    return Json(nullptr);
  });

  // ---- clock
  c.add_verb("set_time", [&f](const Json& a) -> R {
    auto ms = control_int(a, "unixMs");
    if (!ms) return Error{ms.error()};
    f.clock.pin(std::chrono::system_clock::time_point(std::chrono::milliseconds(*ms)));
    return Json(nullptr);
  });
  c.add_verb("advance_time", [&f](const Json& a) -> R {
    auto ms = control_int(a, "ms");
    if (!ms) return Error{ms.error()};
    f.clock.advance(std::chrono::milliseconds(*ms));
    return Json(nullptr);
  });
  c.add_verb("set_utc_offset", [&f](const Json& a) -> R {
    auto s = control_int(a, "seconds");
    if (!s) return Error{s.error()};
    f.clock.set_utc_offset(std::chrono::seconds(*s));
    return Json(nullptr);
  });
}

FakePlatform::FakePlatform(ShellConfig config)
    : shell_(std::make_unique<FakeShell>(std::move(config), &monitors_)),
      fakes_(std::make_unique<FakeSeams>(shell_.get())) {
  shell_->set_permissions(&fakes_->permissions);
  shell_->set_process_control(&fakes_->process);
  add_fake_control_verbs(control_, *shell_, monitors_, *fakes_);
}

FakePlatform::~FakePlatform() = default;

Status FakePlatform::start() { return shell_->create_configured_windows(); }

}  // namespace wendro::platform

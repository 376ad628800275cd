// The handlers of windows, snippets and the system: the overlay, the snippet form and picker, the
// paste, input devices, the application in front and the system settings panes.
#include "src/commands/commands.h"

#include "base/log.h"
#include "platform/url_opener.h"
#include "src/audio/recording_commands.h"
#include "src/commands/handler_support.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/hotkey.h"
#include "src/dictation/paste.h"
#include "src/store/snippets.h"
#include "src/text_expander/text_expander.h"

namespace wendro::commands {

using namespace detail;

// ---- windows

Status show_overlay(const AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) {
    auto shown = shell.show("overlay");
    if (!shown) return shown;
  }
  if (auto registered = hotkey::register_all(app); !registered) {
    log::error(kTarget, "Failed to register hotkey after onboarding: {}", registered.error());
  }
  if (AppState* state = app.state()) state->text_expander->start(app);
  return {};
}

void dismiss_mode_picker(AppState& state, const AppHandle& app) {
  if (!recording::in_progress(state)) set_overlay_click_through(app, true);
}

// ---- snippets

namespace {

// The text expander of the running application; none before start-up has built the state (the
// snippet commands run without it).
TextExpander* expander(const AppHandle& app) {
  AppState* state = app.state();
  return state ? state->text_expander.get() : nullptr;
}

}  // namespace

json::Json get_snippets() { return snippets_to_json(snippets::load()); }

Result<json::Json> add_snippet(const AppHandle& app, std::string trigger, std::string title,
                               std::string body) {
  auto snippet = snippets::add(std::move(trigger), std::move(title), std::move(body));
  if (!snippet) return Error{snippet.error()};
  if (TextExpander* ex = expander(app)) ex->reload_snippets(app);
  return snippet_to_json(*snippet);
}

Result<json::Json> update_snippet(const AppHandle& app, const std::string& id, std::string trigger,
                                  std::string title, std::string body) {
  auto snippet = snippets::update(id, std::move(trigger), std::move(title), std::move(body));
  if (!snippet) return Error{snippet.error()};
  if (TextExpander* ex = expander(app)) ex->reload_snippets(app);
  return snippet_to_json(*snippet);
}

Status remove_snippet(const AppHandle& app, const std::string& id) {
  auto removed = snippets::remove(id);
  if (TextExpander* ex = expander(app); removed && ex) ex->reload_snippets(app);
  return removed;
}

json::Json get_snippet_form_data(const AppHandle& app) {
  TextExpander* ex = expander(app);
  auto form = ex ? ex->form_data(app) : std::nullopt;
  return form ? std::move(*form) : json::Json(nullptr);
}

void submit_snippet_form(const AppHandle& app, const std::map<std::string, std::string>& values) {
  hide_and_close(app, "snippet-form");
  TextExpander* ex = expander(app);
  auto body = ex ? ex->take_pending_body(app) : std::nullopt;
  if (!body) return;
  std::string text = ex->fill_form(app, *body, values);
  ex->clear_pending_form(app, /*body_too=*/false);
  ex->start_form_submit_paste(app, std::move(text));
}

void cancel_snippet_form(const AppHandle& app) {
  hide_and_close(app, "snippet-form");
  if (TextExpander* ex = expander(app)) {
    ex->clear_pending_form(app, /*body_too=*/true);
    ex->activate_previous_app(app);
  }
}

void dismiss_snippet_picker(const AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window("snippet-picker")) drop(shell.hide("snippet-picker"));
}

// ---- system

Status paste_text(const AppHandle& app, const std::string& text) {
  return paste::paste_text(app, text);
}

std::vector<std::string> get_input_devices(const AppHandle& app) {
  std::vector<std::string> names;
  auto devices = app.audio_host().input_devices();
  if (!devices) return names;
  for (const auto& device : *devices) {
    auto name = device->name();
    if (name) names.push_back(std::move(*name));
  }
  return names;
}

json::Json get_frontmost_app_info(const AppHandle& app) {
  auto front = app_context::get_frontmost_app(app);
  return front ? to_json(*front) : json::Json(nullptr);
}

Status open_url(const AppHandle& app, const std::string& url) {
  // Only web addresses: a page must not be able to start arbitrary handlers or local files.
  return platform::open_web_url(app.platform().url_opener(), url);
}

namespace {
// A system without settings panes (a Linux desktop) has nothing to open: the command succeeds, and
// no opener is handed an address it cannot know.
Status open_settings_pane(const AppHandle& app, const char* url) {
  if (!app.platform().permissions().has_settings_panes()) return {};
  return app.platform().url_opener().open(url);
}
}  // namespace

Status open_microphone_settings(const AppHandle& app) {
  return open_settings_pane(app, kMicrophonePaneUrl);
}

Status open_accessibility_settings(const AppHandle& app) {
  return open_settings_pane(app, kAccessibilityPaneUrl);
}

Status open_input_monitoring_settings(const AppHandle& app) {
  return open_settings_pane(app, kInputMonitoringPaneUrl);
}

}  // namespace wendro::commands

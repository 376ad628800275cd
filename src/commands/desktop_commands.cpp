// The handlers of the overlay, the snippet form, the input devices and the system settings panes.
#include "src/commands/commands.h"

#include "base/log.h"
#include "platform/permissions.h"
#include "platform/url_opener.h"
#include "src/commands/handler_support.h"
#include "src/dictation/hotkey.h"

namespace wendro::commands {

using namespace detail;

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

// A system without settings panes has nothing to open: the command succeeds, and no opener is
// handed an address it cannot know.
Status open_settings_pane(const AppHandle& app, const char* url) {
  if (!app.platform().permissions().has_settings_panes()) return {};
  return app.platform().url_opener().open(url);
}

}  // namespace wendro::commands

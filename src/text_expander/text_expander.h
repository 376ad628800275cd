// The text expander: watches typing for snippet triggers and holds the pending snippet form. It is
// built at start-up into AppState like every manager; until it is written it is never started, so
// it holds no state: no pending form, nothing to reload, no application to return to.
#pragma once

#include <optional>
#include <string>

#include "src/app/app_state.h"
#include "src/store/json.h"

namespace wendro {

class TextExpander {
 public:
  void start(const AppHandle& app);
  void reload_snippets(const AppHandle& app);
  // A copy of the pending FormPayload, or none.
  std::optional<json::Json> form_data(const AppHandle& app);
  // Takes the pending body out of the expander's state.
  std::optional<std::string> take_pending_body(const AppHandle& app);
  // Clears the pending form (and, with `body_too`, the pending body).
  void clear_pending_form(const AppHandle& app, bool body_too);
  std::string process_placeholders(const AppHandle& app, const std::string& text);
  void activate_previous_app(const AppHandle& app);
  // Starts the form-submit paste thread: re-activates the previous application, waits, pastes.
  void start_form_submit_paste(const AppHandle& app, std::string text);
};

}  // namespace wendro

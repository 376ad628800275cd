// The text expander, as the commands reach it. Until it is connected it is never started, so it
// holds no state: no pending form, nothing to reload, no application to return to.
#include "src/command_links.h"

#include "src/logging.h"

namespace wendro::links {

void start_text_expander(const AppHandle&) {
  log::warn("wendro_lib::text_expander", "{}", not_connected("The text expander"));
}

void reload_snippets(const AppHandle&) {}

std::optional<json::Json> snippet_form_data(const AppHandle&) { return std::nullopt; }

std::optional<std::string> take_pending_snippet_body(const AppHandle&) { return std::nullopt; }

void clear_pending_snippet_form(const AppHandle&, bool) {}

std::string process_placeholders(const AppHandle&, const std::string& text) { return text; }

void activate_previous_app(const AppHandle&) {}

void start_form_submit_paste(const AppHandle&, std::string) {}

}  // namespace wendro::links

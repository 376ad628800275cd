#include "src/text_expander/text_expander.h"

#include "base/log.h"

namespace wendro {

void TextExpander::start(const AppHandle&) {
  log::warn("wendro_lib::text_expander", "The text expander is not available in this build yet");
}

void TextExpander::reload_snippets(const AppHandle&) {}

std::optional<json::Json> TextExpander::form_data(const AppHandle&) { return std::nullopt; }

std::optional<std::string> TextExpander::take_pending_body(const AppHandle&) {
  return std::nullopt;
}

void TextExpander::clear_pending_form(const AppHandle&, bool) {}

std::string TextExpander::process_placeholders(const AppHandle&, const std::string& text) {
  return text;
}

void TextExpander::activate_previous_app(const AppHandle&) {}

void TextExpander::start_form_submit_paste(const AppHandle&, std::string) {}

}  // namespace wendro

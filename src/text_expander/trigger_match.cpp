/*
 * Finds the snippet whose trigger was typed after the last slash, and what expanding it takes.
 */
#include "src/text_expander/trigger_match.h"

#include "base/utf8.h"

namespace wendro::text_expander {

std::optional<SnippetMatch> find_trigger_match(std::string_view typed,
                                               const std::vector<Snippet>& snippets) {
  std::size_t slash = typed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view trigger = typed.substr(slash + 1);
  if (trigger.empty()) return std::nullopt;
  const std::string wanted = utf8::to_lower(trigger);
  for (const auto& s : snippets) {
    if (utf8::to_lower(s.trigger) != wanted) continue;
    SnippetMatch m;
    m.snippet = s;
    m.fields = extract_custom_placeholders(s.body);
    // Counted in characters, not bytes, plus one for the slash: "/né" gives 3, though é takes two
    // bytes in UTF-8.
    m.delete_count = 1 + utf8::length(trigger);
    return m;
  }
  return std::nullopt;
}

}  // namespace wendro::text_expander

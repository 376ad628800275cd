// Whether the typed text ends with "/" and a snippet's trigger.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/store/snippets.h"

namespace wendro::text_expander {

struct SnippetMatch {
  Snippet snippet;                  // a copy of the matched snippet
  std::vector<std::string> fields;  // its custom placeholders, in body order
  std::size_t delete_count = 0;     // characters of the slash and the typed trigger
};

// Everything after the last "/" of `typed` must equal a trigger, both lower-cased, exactly: no
// trimming, no prefix. The first such snippet in list order wins.
std::optional<SnippetMatch> find_trigger_match(std::string_view typed,
                                               const std::vector<Snippet>& snippets);

}  // namespace wendro::text_expander

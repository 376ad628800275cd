// The placeholders of a snippet body: the built-in "{date}", "{time}" and "{clipboard}", and the
// form's custom fields.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/clock.h"

namespace wendro::text_expander {

// Where the built-in placeholders take their values from; each is read only when the body holds
// its placeholder, and at most once per body.
struct PlaceholderSources {
  const platform::Clock& clock;
  platform::Clipboard& clipboard;
};

// Every "{date}" (local date, "%Y-%m-%d"), "{time}" (local time, "%H:%M") and "{clipboard}" (the
// clipboard's plain text, "" when it cannot be read or holds none), in their exact lower-case
// forms only.
std::string process_placeholders(std::string_view body, PlaceholderSources sources);

// The snippet form's fill: the form's values first, by the snippets' filling rule
// (fill_placeholders: a "{name}" whose name equals a key of `values` in lower case takes that
// value), then the built-in placeholders over the result, so a "{date}" the user typed into a field
// becomes the date too. The clipboard's text, filled last, is never searched again. Linear in the
// body's and the values' length.
std::string fill_snippet(std::string_view body, const std::map<std::string, std::string>& values,
                         PlaceholderSources sources);

}  // namespace wendro::text_expander

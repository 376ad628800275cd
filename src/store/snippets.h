// Text-expander snippets in snippets.json, with distinct triggers, and the custom placeholders of
// their bodies.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro {

struct Snippet {
  std::string id;
  std::string trigger;  // stored exactly as given
  std::string title;
  std::string body;

  bool operator==(const Snippet&) const = default;
};

Result<Snippet> snippet_from_json(const json::Value& v);
json::Json snippet_to_json(const Snippet& s);
json::Json snippets_to_json(const std::vector<Snippet>& snippets);

// White space trimmed at both ends, then the full Unicode lower-case mapping. Two triggers collide
// when these are equal.
std::string normalize_trigger(std::string_view trigger);

// Names of the form fields in a body, in order of first occurrence: "{name}" with a name of
// letters, digits, spaces and "_", each once regardless of letter case, never "date", "time" or
// "clipboard".
std::vector<std::string> extract_custom_placeholders(std::string_view text);

// The value of a placeholder that no key of the values fills, or none to leave it as written.
// The text expander fills its built-in "{date}", "{time}" and "{clipboard}" this way.
using PlaceholderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Puts the values into the body: a "{", the text up to the first "}" after it, and that "}" are
// replaced by the value of the key equal to that text without regard to letter case (of two such
// keys the first in map order); a text no key matches goes to `otherwise` when given, unless it
// holds a "{". Anything else is copied, and the scan goes on after the "{". One pass over the
// body: what a value brings in is never searched for placeholders itself. Linear in the body's
// length.
std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string>& values,
                              const PlaceholderLookup& otherwise = nullptr);

namespace snippets {

std::filesystem::path snippets_path();

std::vector<Snippet> load();
Status save(const std::vector<Snippet>& snippets);
Result<Snippet> add(std::string trigger, std::string title, std::string body);
Result<Snippet> update(std::string_view id, std::string trigger, std::string title,
                       std::string body);
// Drops every snippet with this id; an id that is not present is no error.
Status remove(std::string_view id);

// The store's lock; see modes::lock().
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock();

}  // namespace snippets
}  // namespace wendro

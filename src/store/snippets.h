// Text-expander snippets in snippets.json, with distinct triggers, and the custom placeholders of
// their bodies.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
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

// Puts the values into the body: every "{key}" whose text matches a key without regard to letter
// case is replaced. One pass over the body: a value is never searched for placeholders itself.
std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string>& values);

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

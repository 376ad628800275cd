#include "src/store/snippets.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "src/store/store_io.h"

namespace wendro {
namespace {

constexpr const char* kSnippetsLog = "wendro_lib::snippets";

std::recursive_mutex& snippets_mutex() {
  static std::recursive_mutex m;  // guards snippets.json, held from a read to the end of its write
  return m;
}

// Full Unicode lower-case mapping (one code point may become several; final sigma included).
std::string lower(std::string_view s) { return utf8::to_lower(s); }

// Calls f(code point, byte offset, byte length) for each code point; invalid bytes arrive as
// negative code points.
template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

bool valid_field_name(std::string_view name) {
  if (name.empty()) return false;
  bool ok = true;
  for_each_code_point(name, [&](UChar32 c, std::size_t, std::size_t) {
    if (!ok) return;
    if (c == ' ' || c == '_') return;
    if (c < 0) {
      ok = false;
      return;
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return;
    auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return;
    ok = false;
  });
  return ok;
}

bool reserved(std::string_view lowered) {
  return lowered == "clipboard" || lowered == "date" || lowered == "time";
}

std::string collision(std::string_view trigger) {
  return fmt::format("A snippet with trigger \"{}\" already exists", trigger);
}

}  // namespace

std::string normalize_trigger(std::string_view trigger) {
  std::size_t begin = trigger.size(), end = 0;
  for_each_code_point(trigger, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    begin = std::min(begin, at);
    end = at + len;
  });
  if (begin >= end) return "";
  return lower(trigger.substr(begin, end - begin));
}

std::vector<std::string> extract_custom_placeholders(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    // No "}" after this "{" is none after any later one either: nothing more to find.
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (valid_field_name(name)) {
      std::string key = lower(name);
      if (!reserved(key) && seen.insert(key).second) out.emplace_back(name);
    }
    i = close + 1;
  }
  return out;
}

std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string>& values,
                              const PlaceholderLookup& otherwise) {
  if (values.empty() && !otherwise) return std::string(text);
  // Keys compared in lower case; of two keys equal in lower case the first in map order wins.
  // Lower-casing keeps every "{" and makes none, so a key matches only names holding as many "{"
  // as it does. The names that end at one "}" all differ in that count, so each key is compared
  // with one of them at most: the scan stays linear however many "{" come before a "}".
  struct Key {
    std::string lowered;
    std::size_t braces;
    const std::string* value;
  };
  std::vector<Key> keys;
  for (const auto& [k, v] : values) {
    std::string lk = lower(k);
    if (std::any_of(keys.begin(), keys.end(), [&](const Key& e) { return e.lowered == lk; }))
      continue;
    const auto braces = static_cast<std::size_t>(std::count(lk.begin(), lk.end(), '{'));
    keys.push_back({std::move(lk), braces, &v});
  }
  auto value_of = [&](std::string_view name, std::size_t braces) -> std::optional<std::string> {
    std::optional<std::string> lowered;
    for (const Key& key : keys) {
      if (key.braces != braces) continue;
      if (!lowered) lowered = lower(name);
      if (key.lowered == *lowered) return *key.value;
    }
    if (braces == 0 && otherwise) return otherwise(name);
    return std::nullopt;
  };

  // One pass: inserted values are copied out and never scanned again, so a value that holds
  // "{other}" stays as typed.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  std::size_t close = std::string_view::npos;  // the first "}" after the current "{"
  std::size_t inside = 0;                      // the "{" between the current "{" and `close`
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    if (close != std::string_view::npos && open < close) {
      --inside;  // the same "}" as the "{" before: this "{" was inside that name
    } else {
      close = text.find('}', open + 1);
      if (close == std::string_view::npos) {  // nothing after here can be a placeholder
        i = open;
        break;
      }
      inside = static_cast<std::size_t>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                     text.begin() + static_cast<std::ptrdiff_t>(close), '{'));
    }
    if (auto value = value_of(text.substr(open + 1, close - open - 1), inside)) {
      out.append(*value);
      i = close + 1;
      continue;
    }
    out.push_back('{');
    i = open + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

Result<Snippet> snippet_from_json(const json::Value& v) {
  using json::Required;
  static const json::Record<Snippet> record{
      "Snippet",
      {
          {"id", Required, &Snippet::id, json::read_string},
          {"trigger", Required, &Snippet::trigger, json::read_string},
          {"title", Required, &Snippet::title, json::read_string},
          {"body", Required, &Snippet::body, json::read_string},
      }};
  return record.read(v);
}

json::Json snippet_to_json(const Snippet& s) {
  json::Json j = json::Json::object();
  j["id"] = s.id;
  j["trigger"] = s.trigger;
  j["title"] = s.title;
  j["body"] = s.body;
  return j;
}

json::Json snippets_to_json(const std::vector<Snippet>& snippets) {
  return json::list_to_json(snippets, snippet_to_json);
}

namespace snippets {

std::filesystem::path snippets_path() { return store::store_path("snippets.json"); }

std::unique_lock<std::recursive_mutex> lock_snippets() { return std::unique_lock(snippets_mutex()); }

std::vector<Snippet> load() {
  auto guard = lock_snippets();
  std::vector<Snippet> out;
  store::read_file_into(snippets_path(), kSnippetsLog, out, [](const json::Value& v) {
    return json::read_list<Snippet>(v, snippet_from_json);
  });
  return out;
}

Status save(const std::vector<Snippet>& list) {
  auto path = snippets_path();
  auto guard = lock_snippets();
  return store::write_json(path, snippets_to_json(list));
}

Result<Snippet> add(std::string trigger, std::string title, std::string body) {
  auto guard = lock_snippets();
  auto list = load();
  std::string norm = normalize_trigger(trigger);
  for (const auto& s : list) {
    if (normalize_trigger(s.trigger) == norm) return err(collision(trigger));
  }
  Snippet snippet{store::new_uuid_v4(), std::move(trigger), std::move(title), std::move(body)};
  list.push_back(snippet);
  if (auto st = save(list); !st) return err(st.error());
  return snippet;
}

Result<Snippet> update(std::string_view id, std::string trigger, std::string title,
                       std::string body) {
  auto guard = lock_snippets();
  auto list = load();
  std::string norm = normalize_trigger(trigger);
  for (const auto& s : list) {
    if (s.id != id && normalize_trigger(s.trigger) == norm) return err(collision(trigger));
  }
  auto it = std::find_if(list.begin(), list.end(), [&](const Snippet& s) { return s.id == id; });
  if (it == list.end()) return err("Snippet not found");
  it->trigger = std::move(trigger);
  it->title = std::move(title);
  it->body = std::move(body);
  Snippet changed = *it;
  if (auto st = save(list); !st) return err(st.error());
  return changed;
}

Status remove(std::string_view id) {
  auto guard = lock_snippets();
  auto list = load();
  std::erase_if(list, [&](const Snippet& s) { return s.id == id; });
  return save(list);
}

}  // namespace snippets
}  // namespace wendro

#include "src/text_expander/placeholders.h"

#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace wendro::text_expander {

namespace {

// Reads each source once, on first use.
class BuiltIns {
 public:
  explicit BuiltIns(PlaceholderSources sources) : sources_(sources) {}

  // The value of an exact built-in name, none for any other.
  std::optional<std::string> value(std::string_view name) {
    if (name == "date") return once(date_, "%Y-%m-%d");
    if (name == "time") return once(time_, "%H:%M");
    if (name == "clipboard") {
      if (!clipboard_) {
        auto text = sources_.clipboard.get_text();
        clipboard_ = text && *text ? **text : std::string();
      }
      return *clipboard_;
    }
    return std::nullopt;
  }

 private:
  std::string once(std::optional<std::string>& slot, const char* format) {
    if (!slot) {
      std::tm local = sources_.clock.local_time(sources_.clock.now());
      char out[64];
      std::size_t n = std::strftime(out, sizeof out, format, &local);
      slot = std::string(out, n);
    }
    return *slot;
  }

  PlaceholderSources sources_;
  std::optional<std::string> date_, time_, clipboard_;
};

using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// One scan: "{", the text up to the first "}" after it, "}"; a name `lookup` knows is replaced,
// anything else is copied and the scan goes on after the "{".
std::string substitute(std::string_view body, const Lookup& lookup) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t open = body.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(body.substr(i, open - i));
    std::size_t close = body.find('}', open + 1);
    if (close != std::string_view::npos) {
      if (auto value = lookup(body.substr(open + 1, close - open - 1))) {
        out.append(*value);
        i = close + 1;
        continue;
      }
    }
    out.push_back('{');
    i = open + 1;
  }
  if (i < body.size()) out.append(body.substr(i));
  return out;
}

}  // namespace

std::string process_placeholders(std::string_view body, PlaceholderSources sources) {
  BuiltIns built_ins(sources);
  return substitute(body, [&](std::string_view name) { return built_ins.value(name); });
}

std::string fill_snippet(std::string_view body, const std::map<std::string, std::string>& values,
                         PlaceholderSources sources) {
  std::vector<std::pair<std::string, const std::string*>> keys;
  keys.reserve(values.size());
  for (const auto& [key, value] : values) keys.emplace_back(utf8::to_lower(key), &value);
  BuiltIns built_ins(sources);
  return substitute(body, [&](std::string_view name) -> std::optional<std::string> {
    if (!keys.empty()) {
      const std::string lowered = utf8::to_lower(name);
      for (const auto& [key, value] : keys)
        if (key == lowered) return *value;
    }
    return built_ins.value(name);
  });
}

}  // namespace wendro::text_expander

/*
 * Fills a snippet body in one or two scans by fill_placeholders: form values, when given, go in
 * first, then a lookup supplies the built-in values. That lookup lives for a single call, so
 * repeated placeholders agree within a body while the next body reads afresh.
 */
#include "src/text_expander/placeholders.h"

#include <ctime>
#include <optional>

#include "src/store/snippets.h"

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
        // A failed read and a clipboard without text both store an empty string, so the slot
        // counts as filled and is not read again.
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

}  // namespace

std::string process_placeholders(std::string_view body, PlaceholderSources sources) {
  BuiltIns built_ins(sources);
  // A name the lookup answers with none, such as "Date", keeps its braces in the output.
  return fill_placeholders(body, {}, [&](std::string_view name) { return built_ins.value(name); });
}

std::string fill_snippet(std::string_view body, const std::map<std::string, std::string>& values,
                         PlaceholderSources sources) {
  // With name "Ann {date}", "Hi {name}" becomes "Hi Ann {date}", then "Hi Ann 2025-03-01"; the
  // reverse order would leave that "{date}" unfilled.
  return process_placeholders(fill_placeholders(body, values), sources);
}

}  // namespace wendro::text_expander

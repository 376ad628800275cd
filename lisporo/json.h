// Reading the large embedded JSON tables with simdjson's on-demand parser. Strings are handed out
// as views into the source text (which outlives the tables) and are copied into the arena only
// when they hold escapes.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <utility>

#include "lisporo/flat_map.h"

namespace lisporo::json {

// Unescapes the body of a JSON string (between its quotes) onto `out`; false for a bad escape.
bool unescape(const char* p, const char* end, std::string& out);

class Reader {
 public:
  Reader(std::string_view source, Arena& arena) : source_(source), padded_(source), arena_(arena) {}

  // Calls fn(key, value) for every member of the top-level object, in order; fn returns false
  // to stop with an error. False when the text is not one JSON object or fn failed.
  template <typename Fn>
  bool each_member(Fn&& fn) {
    simdjson::ondemand::document doc;
    if (parser_.iterate(padded_).get(doc)) return false;
    simdjson::ondemand::object object;
    if (doc.get_object().get(object)) return false;
    if (!each_field(object, fn)) return false;
    return ends_with_brace();
  }

  // Calls fn(key, value) for every member of a nested object.
  template <typename Fn>
  bool each_member(simdjson::ondemand::value& value, Fn&& fn) {
    simdjson::ondemand::object object;
    if (value.get_object().get(object)) return false;
    return each_field(object, fn);
  }

  // The text of a JSON string value.
  bool string(simdjson::ondemand::value& value, std::string_view& out) {
    simdjson::ondemand::raw_json_string raw;
    if (value.get_raw_json_string().get(raw)) return false;
    return text(raw, out);
  }

 private:
  template <typename Fn>
  bool each_field(simdjson::ondemand::object& object, Fn& fn) {
    for (auto result : object) {
      simdjson::ondemand::field field;
      if (std::move(result).get(field)) return false;
      std::string_view key;
      if (!text(field.key(), key)) return false;
      if (!fn(key, field.value())) return false;
    }
    return true;
  }

  bool text(simdjson::ondemand::raw_json_string raw, std::string_view& out);
  // Nothing but white space follows the top-level object.
  bool ends_with_brace() const;

  std::string_view source_;
  simdjson::padded_string padded_;
  simdjson::ondemand::parser parser_;
  Arena& arena_;
};

}  // namespace lisporo::json

// JSON for the store files, event payloads and command results.
//
// Reading is strict and works on `json::Value`, a tree that keeps what nlohmann's tree drops:
// repeated keys, member order and whether a number was written as an integer. The record readers
// built on it give the messages the pages show ("missing field `language`").
//
// Writing renders an nlohmann::ordered_json with our rules: two-space pretty form or compact form,
// only the quotation mark, the backslash and control characters escaped, integers in decimal and
// floats as the shortest text that reads back the same, always with a fraction part ("1.0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_limits.h"
#include "base/result.h"

namespace wendro::json {

using Json = nlohmann::ordered_json;

struct Value {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  // Declared here and defaulted in json.cpp, where Value is complete: the containers below hold
  // Value itself, and some compilers (clang with libstdc++'s constexpr containers) instantiate
  // their destructors while the class is still being defined.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value =
      0;  // Kind::Unsigned: an integer >= 0 written without fraction or exponent
  std::int64_t negative_value =
      0;                   // Kind::Negative: an integer < 0 written without fraction or exponent
  double float_value = 0;  // Kind::Float: anything else that is a number
  std::string string;
  std::vector<Value> items;                            // Kind::Array
  std::vector<std::pair<std::string, Value>> members;  // Kind::Object, in text order, repeats kept
};

// Deepest nesting of arrays and objects that parse() accepts: the one limit of all outside JSON.
inline constexpr int kMaxDepth = kMaxJsonDepth;

// Exactly one JSON value, optionally surrounded by spaces, tabs, line feeds and carriage returns.
// Invalid UTF-8 anywhere, a byte-order mark, nesting deeper than kMaxDepth, a number out of range
// or anything after the value is an error.
Result<Value> parse(std::string_view text);

// The same tree from an already-parsed nlohmann value (command arguments).
Value from_nlohmann(const nlohmann::json& j);
Value from_nlohmann(const nlohmann::ordered_json& j);

// --- Reading helpers. Their messages are the ones the pages see for bad arguments. ---

// How a value is named in messages: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

Error invalid_type(const Value& v, std::string_view expected);   // "invalid type: {}, expected {}"
Error invalid_value(const Value& v, std::string_view expected);  // "invalid value: {}, expected {}"
Error invalid_length(std::size_t n, std::string_view expected);  // "invalid length {}, expected {}"
Error missing_field(std::string_view key);                       // "missing field `{}`"
Error duplicate_field(std::string_view key);                     // "duplicate field `{}`"
Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> names);

Result<std::string> read_string(const Value& v);  // a JSON string only
Result<bool> read_bool(const Value& v);           // true or false only
Result<std::uint64_t> read_u64(const Value& v);   // an integer 0..2^64-1
Result<float> read_f32(const Value& v);           // any number, rounded to float
Result<std::vector<std::string>> read_string_list(const Value& v);

// An enumeration: a string equal to one of `names` (exact, letter case included) or an object of
// one member whose key is such a name and whose value is null. Gives the index into `names`.
Result<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> names);

// read_variant() as the enumeration E whose values are numbered in the order of `names`.
template <typename E>
Result<E> read_enum(const Value& v, std::initializer_list<std::string_view> names) {
  auto i = read_variant(v, names);
  if (!i) return err(i.error());
  return static_cast<E>(*i);
}

// A sequence whose elements each decode with `read_item`; the first that fails fails the read.
template <typename T, typename ReadItem>
Result<std::vector<T>> read_list(const Value& v, ReadItem&& read_item) {
  if (v.kind != Value::Kind::Array) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    Result<T> r = read_item(item);
    if (!r) return err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Moves a decoded value into `field` or passes its error on.
template <typename T>
Status assign(T& field, Result<T> r) {
  if (!r) return err(r.error());
  field = std::move(*r);
  return {};
}

// --- Records: one row per key. ---

// Whether a record must hold a key.
enum Presence { Required, Optional };

// One key of the record R: its name in the file, whether R must hold it, and the member of R its
// value goes into, decoded by `read` (a function from a Value to a Result of the member's type).
template <typename R>
struct Key {
  template <typename T, typename Read>
  Key(std::string_view name, Presence presence, T R::*member, Read read)
      : name(name), presence(presence), read_into([member, read](R& record, const Value& v) {
          return assign(record.*member, read(v));
        }) {}

  std::string_view name;
  Presence presence;
  std::function<Status(R&, const Value&)> read_into;
};

// The name and presence of a key, all Record's reading rules need.
struct KeyName {
  std::string_view name;
  Presence presence;
};

// Record's reading rules on the key names alone; `read_key(i, value)` decodes key i.
Status read_record(const Value& v, std::string_view record_name, std::span<const KeyName> keys,
                   const std::function<Status(std::size_t, const Value&)>& read_key);

// A record read from an object (keys compared exactly; unknown keys skipped; a repeated key fails)
// or from an array of the values in key order (trailing optional keys may be left off). A key
// never seen keeps R's default; a required one fails the read ("missing field `language`").
template <typename R>
class Record {
 public:
  Record(std::string_view name, std::initializer_list<Key<R>> keys) : name_(name), keys_(keys) {
    for (const auto& k : keys_) names_.push_back({k.name, k.presence});
  }

  Result<R> read(const Value& v) const {
    R record{};
    Status st = read_record(v, name_, names_, [&](std::size_t i, const Value& value) {
      return keys_[i].read_into(record, value);
    });
    if (!st) return err(st.error());
    return record;
  }

 private:
  std::string_view name_;
  std::vector<Key<R>> keys_;
  std::vector<KeyName> names_;
};

// --- Writing. ---

// A sequence of the items, each written by `item_to_json`: read_list() the other way.
template <typename T, typename ItemToJson>
Json list_to_json(const std::vector<T>& items, ItemToJson&& item_to_json) {
  Json j = Json::array();
  for (const auto& item : items) j.push_back(item_to_json(item));
  return j;
}

// A 32-bit float carried in a Json tree: the double parsed from the float's shortest text, so the
// writer prints that same text (0.8f becomes 0.8, not 0.800000011920929). A value that is not
// finite stays as it is (written as null, or refused by a strict write).
double f32(float value);

// Shortest text that reads back as the same value, with a fraction part when whole ("1.0", "0.8",
// "0.000001", "1e13", "1.5e-7"). The writer prints a double that is the carrier of a 32-bit float
// (see f32()) in the float form and any other double in the 64-bit form ("1e16", "1e-6").
std::string format_f32(float value);
std::string format_f64(double value);

struct WriteOptions {
  bool pretty = false;  // two-space indent, one member or element per line
  // Strict (store files): a number that is not finite or a string that is not valid UTF-8 is an
  // error, so such a value never reaches the file. Lenient: null and U+FFFD respectively.
  bool strict = false;
};

Result<std::string> write(const Json& value, WriteOptions options);
std::string write_compact(const Json& value);  // lenient, never fails
std::string write_pretty(const Json& value);   // lenient, never fails

}  // namespace wendro::json

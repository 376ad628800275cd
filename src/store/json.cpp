/*
 * Reads JSON text into a Value tree, decodes such trees into typed values, and writes nlohmann
 * trees back out as text. parse() checks the encoding, then lets nlohmann's SAX parser drive a
 * TreeBuilder; from_nlohmann() builds the same kind of tree from a value already parsed, so the
 * read_ helpers serve both sources. Those helpers stop at the first mismatch and return an error
 * whose text is put together here. On the way out, write_value() recurses over the tree, appends
 * to one string and notes the first problem in a shared error string, which write() checks at the
 * end. No state outlives a call.
 */
#include "src/store/json.h"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/utf8.h"

namespace wendro::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

// Leaf values, built alike from parser events and from nlohmann trees.
template <typename T>
Value leaf(Value::Kind kind, T Value::*payload, T x) {
  Value v;
  v.kind = kind;
  v.*payload = std::move(x);
  return v;
}
Value make_bool(bool b) { return leaf(Value::Kind::Bool, &Value::boolean, b); }
Value make_unsigned(std::uint64_t u) {
  return leaf(Value::Kind::Unsigned, &Value::unsigned_value, u);
}
Value make_negative(std::int64_t i) {
  return leaf(Value::Kind::Negative, &Value::negative_value, i);
}
Value make_float(double f) { return leaf(Value::Kind::Float, &Value::float_value, f); }
Value make_string(std::string s) { return leaf(Value::Kind::String, &Value::string, std::move(s)); }

// Builds a Value tree from nlohmann's SAX events; keeps repeated keys and number forms, and stops
// at kMaxDepth.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value{}); }
  bool boolean(bool b) { return put(make_bool(b)); }
  bool number_integer(number_integer_t i) {
    // Only "-0" arrives here as zero (non-negative integers come as unsigned): it is the float
    // -0.0.
    return put(i == 0 ? make_float(-0.0) : make_negative(i));
  }
  bool number_unsigned(number_unsigned_t u) { return put(make_unsigned(u)); }
  bool number_float(number_float_t f, const string_t&) {
    // Keeps infinities out of parsed trees, so a Float that comes from parse() is finite. A tree
    // from from_nlohmann() has no such check.
    if (!std::isfinite(f)) return fail("number out of range");
    return put(make_float(f));
  }
  bool string(string_t& s) { return put(make_string(std::move(s))); }
  bool binary(binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool key(string_t& k) {
    // Adds the member at once with a null value, which the next value event overwrites through
    // slot(). Appending without looking for an equal key is what keeps repeats, and read_record()
    // relies on that to report them.
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto pos = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
      what = what.substr(pos + 2);
    }
    return fail(what);
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Where the next value goes: the root, the last member of the open object, or a new element.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* top = stack_.back();
    // key() has already appended the member, so an object's value goes into its last member, while
    // an array grows by one element here. Calling slot() twice for one array value would therefore
    // leave a stray null behind.
    if (top->kind == Value::Kind::Object) return &top->members.back().second;
    top->items.emplace_back();
    return &top->items.back();
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value::Kind kind) {
    // Checked before slot() so that a refused container leaves no trace in its parent. The stack
    // counts the containers around this one: kMaxDepth nested levels pass and the next one fails.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return fail("recursion limit exceeded");
    Value* v = slot();
    v->kind = kind;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    // The first message wins, since it names the cause. The false return ends the parse, and
    // parse() then picks the message up through error().
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Value root_;
  std::vector<Value*> stack_;  // open containers; pointers stay valid because only the last
                               // element of each open container is ever appended to
  std::string error_;
};

template <typename J>
Value convert(const J& j) {
  Value v;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      return make_bool(j.template get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return make_unsigned(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      auto i = j.template get<std::int64_t>();
      // nlohmann may store a non-negative integer as signed, for instance one built from an int in
      // code. Moving it to Unsigned keeps the rule that Negative means below zero; without this,
      // read_u64() would refuse a 5 stored that way.
      return i >= 0 ? make_unsigned(static_cast<std::uint64_t>(i)) : make_negative(i);
    }
    case nlohmann::json::value_t::number_float:
      return make_float(j.template get<double>());
    case nlohmann::json::value_t::string:
      return make_string(j.template get<std::string>());
    case nlohmann::json::value_t::binary:
      // Bytes become an array of integers, the same shape write_value() gives them.
      v.kind = Value::Kind::Array;
      for (auto b : j.get_binary()) v.items.push_back(make_unsigned(b));
      break;
    case nlohmann::json::value_t::array:
      v.kind = Value::Kind::Array;
      for (const auto& e : j) v.items.push_back(convert(e));
      break;
    case nlohmann::json::value_t::object:
      v.kind = Value::Kind::Object;
      for (auto it = j.begin(); it != j.end(); ++it)
        v.members.emplace_back(it.key(), convert(it.value()));
      break;
  }
  return v;
}

// The backslash escapes that messages and written JSON share; JSON adds those of the backspace
// and the form feed. nullptr for any other byte.
const char* short_escape(unsigned char c, bool json) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return json ? "\\b" : nullptr;
    case '\f':
      return json ? "\\f" : nullptr;
  }
  return nullptr;
}

// A string in messages, quoted and escaped the way the pages are used to.
std::string describe_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (const char* e = short_escape(c, false)) {
      out += e;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string one_of(std::initializer_list<std::string_view> names) {
  // The wording depends on the count: `a` alone, then `a` or `b`, and from three names on: one of
  // `a`, `b`, `c`. The names keep the caller's order.
  std::vector<std::string_view> n(names);
  if (n.empty()) return "there are no variants";
  if (n.size() == 1) return fmt::format("`{}`", n[0]);
  if (n.size() == 2) return fmt::format("`{}` or `{}`", n[0], n[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", n[i]);
  }
  return out;
}

// Lays out the shortest digits of a finite, non-zero value. `threshold` is the largest decimal
// exponent written in full (13 for 32-bit floats, 16 for 64-bit ones); `small` the smallest
// exponent written as 0.000ddd (-6 and -5).
std::string layout(std::string_view sci, int threshold, int small) {
  // `sci` is to_chars' scientific form: [-]d[.ddd]e(+|-)xx
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  // Gathers the significant digits without sign or point, so 1.25e+01 gives "125" with an exponent
  // of 1.
  for (std::size_t k = i; k < e_pos; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exp10 = 0;
  // from_chars() accepts a minus sign but not a plus sign, so a plus is stepped over. Leading
  // zeros do no harm: "-07" gives -7.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  // For a value of 1 or more, kk is the number of digits before the decimal point, and it is kk
  // that is compared with both limits. With a threshold of 13, 1e12 (kk 13) is still written in
  // full and 1e13 (kk 14) gets an exponent; with 16 the same step falls between 1e15 and 1e16.
  int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  int k = kk - length;
  // Whole number: the digits end at or before the units place, so zeros fill the gap. 60 has the
  // digit "6", kk 2 and length 1, which gives "6", one zero and ".0".
  if (k >= 0 && kk <= threshold) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= threshold) {
    // The point falls inside the digits: 12.5 has the digits "125" and kk 2, which gives "12", the
    // point and "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > small && kk <= 0) {
    // Below 1, -kk zeros follow the point: 0.05 has kk -1 and becomes "0.05". With small at -6,
    // 0.000001 (kk -5) still fits here; with -5 it goes on to the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point, the rest after it, and kk - 1 as the exponent: 1.5e-7 has kk -6
    // and is written "1.5e-7". A single digit gets no point, as in "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// The shortest digits of `value` laid out as layout() does; the names of the non-finite values and
// zeros with their sign.
template <typename F>
std::string shortest_text(F value, int threshold, int small) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The longest scientific form of a double takes 24 characters, such as -2.2250738585072014e-308,
  // so the conversion cannot run out of room and its error code needs no check. F decides how many
  // digits count as shortest: 0.8f gives "8e-01", not the digits of its double value.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), threshold, small);
}

// A float in messages: shortest text never with an exponent, with ".0" when whole ("60.0",
// "0.5"; 1e39 is 1 and 39 zeros).
std::string describe_float(double d) {
  // With both limits at the extremes of int, layout() never reaches its exponent branch.
  return shortest_text(d, std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
}

// True when d is exactly what f32() returns for some float. 0.8 passes, because 0.8f has the
// shortest text "0.8", which parses to the same double; 0.30000000000000004 fails, because its
// nearest float leads back to 0.3. The test looks at the value alone, so a double that never was a
// float but passes is written in the float form too: 1e13 comes out as "1e13", not
// "10000000000000.0".
bool is_f32_carrier(double d) {
  // Converting a double beyond the float range is undefined, so such values are turned away before
  // the cast.
  if (std::fabs(d) > FLT_MAX) return false;
  return f32(static_cast<float>(d)) == d;
}

void write_string(std::string& out, std::string_view s, bool strict, std::string* error) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8::sequence_length(s, i);
      // No well-formed sequence starts at this byte. Only this one byte is skipped, so valid text
      // right after it survives; in lenient mode each such byte becomes its own U+FFFD. In strict
      // mode the loop runs on after noting the error, as write() drops the output anyway.
      if (n == 0) {
        if (strict) {
          if (error->empty()) *error = "cannot write text that is not valid UTF-8";
        } else {
          out += "\xEF\xBF\xBD";
        }
        ++i;
        continue;
      }
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    if (const char* e = short_escape(c, true)) {
      out += e;
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Appends j to out. `depth` is the nesting level of j itself: its elements are indented one level
// deeper and its closing bracket returns to `depth`. Errors do not stop the walk; the first one
// stays in *error, and the text in out must then not be used.
void write_value(std::string& out, const Json& j, bool pretty, bool strict, int depth,
                 std::string* error) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      break;
    case nlohmann::json::value_t::discarded:
      if (strict && error->empty()) *error = "cannot write a discarded value";
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += fmt::format("{}", j.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      out += fmt::format("{}", j.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double d = j.get<double>();
      // JSON has no spelling for NaN or the infinities. The check comes first so that the names
      // shortest_text() gives them never get into the output.
      if (!std::isfinite(d)) {
        if (strict && error->empty()) *error = "cannot write a number that is not finite";
        out += "null";
      } else if (is_f32_carrier(d)) {
        out += format_f32(static_cast<float>(d));
      } else {
        out += format_f64(d);
      }
      break;
    }
    case nlohmann::json::value_t::string:
      write_string(out, j.get_ref<const std::string&>(), strict, error);
      break;
    case nlohmann::json::value_t::binary: {
      // Bytes are written as an array of numbers.
      out += '[';
      bool first = true;
      for (auto b : j.get_binary()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, depth + 1);
        out += fmt::format("{}", b);
      }
      if (pretty && !first) newline(out, depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, depth + 1);
        write_value(out, e, pretty, strict, depth + 1, error);
      }
      // The closing bracket gets its own line only when something was written, so an empty array
      // stays "[]" in pretty form too; objects follow the same rule with "{}".
      if (pretty && !first) newline(out, depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, depth + 1);
        write_string(out, it.key(), strict, error);
        out += pretty ? ": " : ":";
        write_value(out, it.value(), pretty, strict, depth + 1, error);
      }
      if (pretty && !first) newline(out, depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // Checked over the whole text before parsing, so bad bytes give this message wherever they
  // stand, even when the JSON has a syntax error earlier on.
  if (!utf8::valid(text)) return err("stream did not contain valid UTF-8");
  // nlohmann's parser skips a byte-order mark silently, so it has to be refused here.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("expected value at line 1 column 1");
  TreeBuilder builder;
  // The last two arguments demand that the input ends after the value and refuse comments.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) return err(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.root());
}

Value from_nlohmann(const nlohmann::json& j) { return convert(j); }
Value from_nlohmann(const nlohmann::ordered_json& j) { return convert(j); }

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::Unsigned:
      return fmt::format("integer `{}`", v.unsigned_value);
    case Value::Kind::Negative:
      return fmt::format("integer `{}`", v.negative_value);
    case Value::Kind::Float:
      return fmt::format("floating point `{}`", describe_float(v.float_value));
    case Value::Kind::String:
      return "string " + describe_string(v.string);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached only if kind holds a number outside the enumeration; every named kind returns above.
  return "value";
}

// For a value of the wrong kind. invalid_value() is for one whose kind could fit but whose content
// does not, such as -1 where a u64 is wanted.
Error invalid_type(const Value& v, std::string_view expected) {
  return err(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}
Error invalid_value(const Value& v, std::string_view expected) {
  return err(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return err(fmt::format("invalid length {}, expected {}", n, expected));
}
Error missing_field(std::string_view key) { return err(fmt::format("missing field `{}`", key)); }
Error duplicate_field(std::string_view key) {
  return err(fmt::format("duplicate field `{}`", key));
}
Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> names) {
  return err(fmt::format("unknown variant `{}`, expected {}", found, one_of(names)));
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return invalid_type(v, "a string");
  return v.string;
}

Result<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return invalid_type(v, "a boolean");
  return v.boolean;
}

// The way the number was written counts: 5 is accepted, but 5.0 and 5e0 are Float and fail as an
// invalid type, even though they are whole.
Result<std::uint64_t> read_u64(const Value& v) {
  if (v.kind == Value::Kind::Unsigned) return v.unsigned_value;
  if (v.kind == Value::Kind::Negative) return invalid_value(v, "u64");
  return invalid_type(v, "u64");
}

Result<float> read_f32(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Unsigned:
      // Integers beyond 2^24 may lose their low digits: 16777217 becomes 16777216. Even 2^64-1 is
      // far inside the float range, so the result stays finite.
      return static_cast<float>(v.unsigned_value);
    case Value::Kind::Negative:
      return static_cast<float>(v.negative_value);
    case Value::Kind::Float: {
      double d = v.float_value;
      double a = std::fabs(d);
      if (a > FLT_MAX) {
        // Round to nearest like any other conversion: past the midpoint to the next power of two
        // the value becomes infinite (the conversion itself would be undefined here).
        const double half_ulp = std::ldexp(1.0, 103);
        float f = a >= static_cast<double>(FLT_MAX) + half_ulp ? HUGE_VALF : FLT_MAX;
        return d < 0 ? -f : f;
      }
      return static_cast<float>(d);
    }
    default:
      return invalid_type(v, "f32");
  }
}

Result<std::vector<std::string>> read_string_list(const Value& v) {
  return read_list<std::string>(v, read_string);
}

Result<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> names) {
  // Returns the position of the first equal name. Callers such as read_enum() cast this index, so
  // the order of `names` is part of the contract.
  auto find = [&](std::string_view name) -> Result<std::size_t> {
    std::size_t i = 0;
    for (auto n : names) {
      if (n == name) return i;
      ++i;
    }
    return unknown_variant(name, names);
  };
  if (v.kind == Value::Kind::String) return find(v.string);
  if (v.kind == Value::Kind::Object) {
    // The object form must have exactly one member, as in {"a": null}. The name is looked up
    // before the value is checked, so an unknown name is reported even if its value is wrong as
    // well.
    if (v.members.size() != 1) return invalid_value(v, "map with a single key");
    auto index = find(v.members[0].first);
    if (!index) return index;
    if (v.members[0].second.kind != Value::Kind::Null)
      return invalid_type(v.members[0].second, "unit");
    return index;
  }
  return invalid_type(v, "string or map");
}

// read_key() runs as the values are met, before the whole record has been checked, so a failed
// read may leave some fields filled. The caller must then discard its record, as Record::read()
// does.
Status read_record(const Value& v, std::string_view record_name, std::span<const KeyName> keys,
                   const std::function<Status(std::size_t, const Value&)>& read_key) {
  if (v.kind == Value::Kind::Object) {
    // One flag per key, in the order of `keys`. It catches a repeated key before its second value
    // is decoded, and afterwards shows which required keys never came.
    std::vector<bool> seen(keys.size(), false);
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].name != key) continue;
        if (seen[i]) return duplicate_field(key);
        seen[i] = true;
        if (auto st = read_key(i, value); !st) return st;
        break;
      }
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Checked only after all members were read, so a bad value is reported ahead of a missing
      // key. Of several missing keys, the first in `keys` order is named.
      if (keys[i].presence == Required && !seen[i]) return missing_field(keys[i].name);
    }
    return {};
  }
  if (v.kind == Value::Kind::Array) {
    std::string expected = fmt::format("struct {} with {} elements", record_name, keys.size());
    // Position decides the key here. Running past the end of the array is fine for optional keys;
    // with two required keys and one element, the read fails with "invalid length 1" and the
    // expected count of 2.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i < v.items.size()) {
        if (auto st = read_key(i, v.items[i]); !st) return st;
      } else if (keys[i].presence == Required) {
        return invalid_length(i, expected);
      }
    }
    // Surplus elements are an error, unlike unknown keys in an object, but they are noticed only
    // after the known positions have decoded.
    if (v.items.size() > keys.size())
      return invalid_length(v.items.size(), "fewer elements in array");
    return {};
  }
  return invalid_type(v, fmt::format("struct {}", record_name));
}

// Goes through text on purpose: a plain cast of 0.8f to double gives 0.800000011920929, while
// parsing its shortest text gives 0.8. is_f32_carrier() recognises a carrier by repeating this
// conversion, so the two must stay in step.
double f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// These limits fix the points where the exponent form starts, and so the text of stored numbers:
// 0.000001 here, but "1e-6" from format_f64().
std::string format_f32(float value) { return shortest_text(value, 13, -6); }

std::string format_f64(double value) { return shortest_text(value, 16, -5); }

Result<std::string> write(const Json& value, WriteOptions options) {
  std::string out;
  std::string error;
  write_value(out, value, options.pretty, options.strict, 0, &error);
  // Any noted error discards the whole text, so a caller never gets partial output.
  if (!error.empty()) return err(error);
  return out;
}

std::string write_compact(const Json& value) {
  // Taking the result unchecked relies on write_value() and write_string() setting an error only
  // when strict is true. A new error that lenient mode can raise would break this and
  // write_pretty().
  return *write(value, {.pretty = false, .strict = false});
}
std::string write_pretty(const Json& value) {
  return *write(value, {.pretty = true, .strict = false});
}

}  // namespace wendro::json

/*
 * Pins down the JSON layer's exact output and error messages: number formatting, string escapes,
 * the compact and pretty layouts, what the parser refuses, and the messages of the typed readers.
 * Writing takes a Json tree to text, while reading takes text through parse to a Value tree, from
 * which a read function takes one typed value or returns a message. The two directions meet where
 * written text is read back and must give the same float or string. The tests touch no files and
 * share no state, so they can run in any order.
 */
#include "src/store/json.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace wendro;
using json::Json;

namespace {

// A failure is recorded with EXPECT because ASSERT needs a function that returns void. The caller
// then carries on with a default-built Value, so a test that indexes into the result has to assert
// its size or kind first.
json::Value parse_ok(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? *v : json::Value{};
}

}  // namespace

// A float is written with the fewest digits that still read back as the same 32-bit value, so 1/3
// gives 0.33333334. Whole numbers keep ".0", which makes them read back as Float and not as an
// integer. Plain notation holds at 1e12 and 1e-6, while 1e13 and 1e-7 use an exponent, without a
// plus sign or padding.
TEST(JsonNumbers, FloatsAreShortestWithFractionPart) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.8f, "0.8"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {1.5f, "1.5"},
      {-2.25f, "-2.25"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {1.0f / 3, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e20f, "1.5e20"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.25e-7f, "1.25e-7"},
      {FLT_MAX, "3.4028235e38"},
      {FLT_TRUE_MIN, "1e-45"},
  };
  for (const auto& c : cases) {
    // Comparing text is what tells -0.0 from 0.0, since the two are equal as floats.
    EXPECT_EQ(json::format_f32(c.value), c.text);
    // The same text comes out when the float travels in a Json tree.
    EXPECT_EQ(json::write_compact(Json(json::f32(c.value))), c.text);
  }
}

// The sum 0.1 + 0.2 needs 17 digits to be told from the neighbouring doubles. The limits for plain
// notation differ from those for floats: 1e15 is plain and 1e16 is not, and at the small end 1e-5
// is plain while 1e-6 takes an exponent, although the float 1e-6 is written 0.000001.
TEST(JsonNumbers, DoublesThatAreNoFloatCarrierUseTheWideForm) {
  EXPECT_EQ(json::write_compact(Json(0.1 + 0.2)), "0.30000000000000004");
  EXPECT_EQ(json::format_f64(1e16), "1e16");
  EXPECT_EQ(json::format_f64(1e15), "1000000000000000.0");
  EXPECT_EQ(json::format_f64(1e-5), "0.00001");
  EXPECT_EQ(json::format_f64(1e-6), "1e-6");
  EXPECT_EQ(json::format_f64(123456789.125), "123456789.125");
}

// Random bit patterns, not random values, spread the samples over the whole exponent range and
// both signs. The fixed seed lets a failing sample come up again on the next run.
TEST(JsonNumbers, EveryFloatTextReadsBackAsTheSameFloat) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  int checked = 0;
  while (checked < 20000) {
    std::uint32_t b = bits(rng);
    float f;
    // Copying the bytes keeps the bit pattern; a conversion from b would turn its integer value
    // into a float instead.
    std::memcpy(&f, &b, sizeof f);
    // NaN and infinity have no JSON number form. Such patterns are skipped before the count goes
    // up, so 20000 finite floats are really tested.
    if (!std::isfinite(f)) continue;
    ++checked;
    std::string text = json::write_compact(Json(json::f32(f)));
    float back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    ASSERT_EQ(back, f) << text;
  }
}

TEST(JsonWrite, IntegersAndLiterals) {
  // This is the largest 64-bit unsigned value. On a detour through double it would be rounded to
  // 18446744073709551616.
  EXPECT_EQ(json::write_compact(Json(std::uint64_t{18446744073709551615u})),
            "18446744073709551615");
  EXPECT_EQ(json::write_compact(Json(std::int64_t{-5})), "-5");
  EXPECT_EQ(json::write_compact(Json(true)), "true");
  EXPECT_EQ(json::write_compact(Json(nullptr)), "null");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    // One input starts with a NUL byte, so it is a std::string built with its length of 3; a plain
    // C string would end at once.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f slash / stays", "\"\x7f slash / stays\""},
      {"Stra\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x8E\xA4",
       "\"Stra\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x8E\xA4\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_compact(Json(c.in)), c.out);
    // And it reads back unchanged.
    auto v = json::parse(c.out);
    ASSERT_TRUE(v.ok()) << c.out;
    EXPECT_EQ(v->string, c.in);
  }
}

// Members come out in the order they were inserted, not sorted. Empty arrays and objects close on
// the same line, whether nested or at the top, and no line break follows the last bracket.
TEST(JsonWrite, PrettyLayout) {
  Json j = Json::object();
  j["a"] = 1;
  j["list"] = Json::array({"x", Json::object()});
  j["empty"] = Json::array();
  j["nested"] = Json::object();
  j["nested"]["b"] = false;
  EXPECT_EQ(json::write_pretty(j),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"b\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::write_compact(j), R"({"a":1,"list":["x",{}],"empty":[],"nested":{"b":false}})");
  EXPECT_EQ(json::write_pretty(Json::array()), "[]");
}

// Each tree holds one thing that JSON text cannot carry: NaN, infinity, or the byte FF, which
// never occurs in UTF-8. With strict set, write returns an error instead of text that differs from
// the tree.
TEST(JsonWrite, StrictRefusesWhatCannotBeReadBack) {
  Json nan = Json::object({{"v", std::nan("")}});
  Json inf = Json::array({json::f32(std::numeric_limits<float>::infinity())});
  Json bad_utf8 = Json::object({{"t", std::string("a\xFF"
                                                  "b")}});
  for (const Json* j : {&nan, &inf, &bad_utf8}) {
    EXPECT_FALSE(json::write(*j, {.pretty = true, .strict = true}).ok()) << json::write_compact(*j);
  }
  // Lenient writing (payloads) turns them into null and U+FFFD.
  EXPECT_EQ(json::write_compact(nan), R"({"v":null})");
  EXPECT_EQ(json::write_compact(inf), "[null]");
  // Only the bad byte is exchanged, for the three bytes EF BF BD; the "a" and "b" around it stay.
  EXPECT_EQ(json::write_compact(bad_utf8),
            "{\"t\":\"a\xEF\xBF\xBD"
            "b\"}");
}

// The kind of a number follows from how it is written, not just from its value: 2.5 and 1e2 are
// Float, although 1e2 is a whole number.
TEST(JsonParse, AcceptsOneValueWithSurroundingWhitespace) {
  auto v = parse_ok(" \t\r\n{\"a\": [1, -2, 2.5, 1e2, \"s\", true, null]} \n\t ");
  ASSERT_EQ(v.kind, json::Value::Kind::Object);
  // This refers into v, so v has to stay alive in a named variable while items is used.
  const auto& items = v.members.at(0).second.items;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].kind, json::Value::Kind::Unsigned);
  EXPECT_EQ(items[1].kind, json::Value::Kind::Negative);
  EXPECT_EQ(items[2].kind, json::Value::Kind::Float);
  EXPECT_EQ(items[3].kind, json::Value::Kind::Float);  // an exponent makes a float
  // Integers have no negative zero, whereas a floating-point value can hold the sign.
  EXPECT_EQ(parse_ok("-0").kind, json::Value::Kind::Float);
  EXPECT_EQ(parse_ok("18446744073709551615").unsigned_value, UINT64_MAX);
  // One more than the largest unsigned value falls back to Float; it neither fails nor wraps to 0.
  EXPECT_EQ(parse_ok("18446744073709551616").kind, json::Value::Kind::Float);
}

// Members are a list of pairs and not a map, so both "b" entries survive in their places. The
// record readers depend on this: they can report a duplicate field only if the parser hands them
// both.
TEST(JsonParse, KeepsRepeatedKeysInOrder) {
  auto v = parse_ok(R"({"b":1,"a":2,"b":3})");
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "b");
  EXPECT_EQ(v.members[2].second.unsigned_value, 3u);
}

TEST(JsonParse, RefusesDamagedText) {
  // Depth counts open brackets: kMaxDepth of them still parse, and one more is refused.
  std::string deep_ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  std::string too_deep =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  EXPECT_TRUE(json::parse(deep_ok).ok());
  const std::string bad[] = {
      "",
      "   ",
      "{} x",
      "{}{}",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      "+1",
      "NaN",
      "1e400",
      "'a'",
      "\"\\ud800\"",
      "\"tab\tinside\"",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "\"\xC3\x28\"",    // invalid UTF-8 inside a string
      "{} \xFF",         // and outside
      "// c\n{}",
      too_deep,
      std::string(100000, '['),
  };
  for (const auto& text : bad) {
    // One input is 100000 characters long, so the failure message shows just the start.
    EXPECT_FALSE(json::parse(text).ok()) << text.substr(0, 40);
  }
}

// A wrong kind gives "invalid type", while an integer outside the range gives "invalid value", as
// with -1 for u64. Floating-point numbers are shown from the parsed value and without an exponent,
// not as they stood in the text: 6e1 appears as 60.0 and -1.5e-7 as -0.00000015.
TEST(JsonRead, MessagesForWrongValues) {
  struct Case {
    const char* text;
    // The lambdas capture nothing and so convert to a plain function pointer. They call error()
    // straight away, so they suit only inputs that must fail.
    std::string (*read)(const json::Value&);
    const char* message;
  } cases[] = {
      {"null", [](const json::Value& v) { return json::read_string(v).error(); },
       "invalid type: null, expected a string"},
      {"5", [](const json::Value& v) { return json::read_string(v).error(); },
       "invalid type: integer `5`, expected a string"},
      {"\"x\\\"y\"", [](const json::Value& v) { return json::read_bool(v).error(); },
       "invalid type: string \"x\\\"y\", expected a boolean"},
      {"60.0", [](const json::Value& v) { return json::read_u64(v).error(); },
       "invalid type: floating point `60.0`, expected u64"},
      {"6e1", [](const json::Value& v) { return json::read_u64(v).error(); },
       "invalid type: floating point `60.0`, expected u64"},
      {"1e39", [](const json::Value& v) { return json::read_u64(v).error(); },
       "invalid type: floating point `1000000000000000000000000000000000000000.0`, expected u64"},
      {"-1.5e-7", [](const json::Value& v) { return json::read_u64(v).error(); },
       "invalid type: floating point `-0.00000015`, expected u64"},
      {"-1", [](const json::Value& v) { return json::read_u64(v).error(); },
       "invalid value: integer `-1`, expected u64"},
      {"\"1\"", [](const json::Value& v) { return json::read_f32(v).error(); },
       "invalid type: string \"1\", expected f32"},
      {"[1]", [](const json::Value& v) { return json::read_string_list(v).error(); },
       "invalid type: integer `1`, expected a string"},
      {"{}", [](const json::Value& v) { return json::read_string_list(v).error(); },
       "invalid type: map, expected a sequence"},
      {"\"Hold\"",
       [](const json::Value& v) {
         // Variant names are compared with case. Two choices are joined by "or", while three are
         // listed after "one of".
         return json::read_variant(v, {"hold", "toggle"}).error();
       },
       "unknown variant `Hold`, expected `hold` or `toggle`"},
      {"\"x\"",
       [](const json::Value& v) {
         return json::read_variant(v, {"a", "b", "c"}).error();
       },
       "unknown variant `x`, expected one of `a`, `b`, `c`"},
      {"{\"a\":1}", [](const json::Value& v) { return json::read_variant(v, {"a"}).error(); },
       "invalid type: integer `1`, expected unit"},
      {"{\"a\":null,\"b\":null}",
       [](const json::Value& v) {
         return json::read_variant(v, {"a", "b"}).error();
       },
       "invalid value: map, expected map with a single key"},
      {"[]", [](const json::Value& v) { return json::read_variant(v, {"a"}).error(); },
       "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(c.read(*v), c.message) << c.text;
  }
  // The result is the index in the given list, so "b" gives 1. A variant may also be written as an
  // object whose single key is the name and whose value is null.
  EXPECT_EQ(*json::read_variant(*json::parse("{\"b\":null}"), {"a", "b"}), 1u);
  EXPECT_EQ(*json::read_f32(*json::parse("1")), 1.0f);
  EXPECT_EQ(*json::read_f32(*json::parse("0.1")), 0.1f);
  // 1e39 fits a double but not a float, so it reads as infinity and not as an error. Reading
  // ttsSpeed from the settings relies on this.
  EXPECT_TRUE(std::isinf(*json::read_f32(*json::parse("1e39"))));
  // The text is slightly above the exact value of FLT_MAX and still has to round to it, not
  // overflow.
  EXPECT_EQ(*json::read_f32(*json::parse("3.4028235e38")), FLT_MAX);
}

// A converted nlohmann tree has to show the same kinds as parsed text, because the readers judge
// by kind: if 1 became Float, read_u64 would refuse it.
TEST(JsonRead, FromNlohmannKeepsNumberForms) {
  auto v = json::from_nlohmann(nlohmann::json::parse(R"({"a":1,"b":-1,"c":1.0,"d":[true]})"));
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.members[0].second.kind, json::Value::Kind::Unsigned);
  EXPECT_EQ(v.members[1].second.kind, json::Value::Kind::Negative);
  EXPECT_EQ(v.members[2].second.kind, json::Value::Kind::Float);
  EXPECT_EQ(v.members[3].second.items.at(0).kind, json::Value::Kind::Bool);
}

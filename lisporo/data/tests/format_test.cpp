// Format check of the generated G2P data as embedded in the library: layout of the dictionaries
// (two-space indent, one entry per line, keys in ascending code-point order), counts in a sane
// range, the readings the engine's rules depend on, the shapes of tagged entries, and the tagger
// tables (one line each, weights with at most three decimals, classes from the class list).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lisporo/data/data.h"

namespace {

using nlohmann::json;

// Order matters here: joined with line feeds, the list must equal classes.txt byte for byte. The
// weight and tag tests use it only as a set.
const std::vector<std::string> kClasses = {
    "#",   "$",   "''",  "(",    ")",   ",",    ".",   ":",  "CC",  "CD",  "DT",  "EX",
    "FW",  "IN",  "JJ",  "JJR",  "JJS", "LS",   "MD",  "NN", "NNP", "NNPS", "NNS", "PDT",
    "POS", "PRP", "PRP$", "RB",  "RBR", "RBS",  "RP",  "SYM", "TO", "UH",  "VB",  "VBD",
    "VBG", "VBN", "VBP", "VBZ", "WDT", "WP",   "WP$", "WRB", "``"};

// Splits at line feeds and keeps empty lines. A text that ends in a line feed gives an empty last
// line ("a\n" gives "a" and ""), which is how check_layout notices a final line feed.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With <= the empty piece after a final line feed still gets its turn; when no line feed is
  // left, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Decodes UTF-8 by the lead byte alone, without validating it. For "é" (C3 A9) the lead leaves 3,
// and (3 << 6) | 0x29 gives U+00E9.
std::vector<char32_t> code_points(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // The bound on i + k keeps a sequence cut off at the end of the string from reading past it.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Symbols a reading may hold.
bool phoneme_symbol(char32_t c) {
  // The last three are written as escapes because two combining marks and a zero-width joiner
  // can't be seen on their own in the source.
  static const std::u32string ipa =
      U"æɐɑɒɔəɚɛɜɡɪʊʌŋɹɾʃʒʔʤʧθðᵻᵊˈˌː\u0329\u0303\u200D";
  if (c >= 'a' && c <= 'z') return true;
  if (c == 'A' || c == 'I' || c == 'O' || c == 'Q' || c == 'W' || c == 'Y') return true;
  return ipa.find(c) != std::u32string::npos;
}

// What check_layout found. The layout is good only when problems is empty; the counts are filled
// either way, except that a text without its outer braces returns before counting.
struct Layout {
  std::size_t entries = 0;
  std::size_t tagged = 0;
  std::size_t null_readings = 0;
  std::vector<std::string> problems;
};

// Walks the dictionary text line by line, as written: "{", then `  "key": "reading",` or a tagged
// entry `  "key": {` / `    "TAG": "reading" | null,` / `  },`, then "}".
Layout check_layout(std::string_view text) {
  Layout out;
  std::vector<std::string> lines = lines_of(text);
  auto problem = [&](std::size_t i, const std::string& what) {
    // Ten messages at most, so a wholly broken file doesn't flood the output. The index is
    // zero-based, the printed line number one-based.
    if (out.problems.size() < 10) out.problems.push_back("line " + std::to_string(i + 1) + ": " + what);
  };
  // A final line feed fails here too, since the last line would then be empty instead of "}".
  if (lines.size() < 3 || lines.front() != "{" || lines.back() != "}") {
    out.problems.push_back("not an object with one entry per line");
    return out;
  }
  std::string previous;
  // The outer brace lines are skipped. The tagged-entry loop below moves the same index, so one
  // pass can consume several lines.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // rfind with position 0 is a prefix test. The quote is part of the prefix, so a three-space
    // indent fails as well.
    if (line.rfind("  \"", 0) != 0) {
      problem(i, "entry without a two-space indent");
      continue;
    }
    // Starts at 3, just past the opening quote. In `  "a": "x"` the match is at 4, so the key is
    // the one character from 3.
    std::size_t close = line.find("\": ", 3);
    if (close == std::string::npos) {
      problem(i, "no key");
      continue;
    }
    std::string key = line.substr(3, close - 3);
    // std::string compares bytes as unsigned, which for UTF-8 is code-point order: "Z" (5A), "e"
    // (65), "é" (C3 A9). The comparison is strict, so a repeated key is reported too.
    if (!previous.empty() && !(previous < key)) problem(i, "key out of order: " + key);
    previous = key;
    ++out.entries;
    if (line.substr(close + 3) == "{") {
      ++out.tagged;
      std::string last_tag;
      // Stops on the closing line, with or without its comma, and leaves the index there for the
      // outer loop to step over. The + 1 keeps the file's last "}" from being read as a tagged
      // reading.
      while (++i + 1 < lines.size() && lines[i].rfind("  }", 0) != 0) {
        const std::string& inner = lines[i];
        if (inner.rfind("    \"", 0) != 0) problem(i, "tagged reading without a four-space indent");
        std::size_t c = inner.find("\": ", 5);
        std::string tag = c == std::string::npos ? "" : inner.substr(5, c - 5);
        // Tags must rise strictly, so a tag given twice in one entry is reported like one out of
        // order.
        if (!last_tag.empty() && !(last_tag < tag)) problem(i, "tags out of order");
        last_tag = tag;
        if (inner.find(": null") != std::string::npos) ++out.null_readings;
      }
      // Only the file's last line was left, so the entry's own closing brace never came.
      if (i + 1 >= lines.size()) problem(i, "unterminated tagged entry");
    }
  }
  return out;
}

// The checker itself, on small texts that break the layout on purpose.
TEST(DataFiles, LayoutCheckCatchesBrokenLayouts) {
  // Holds one plain entry and one tagged entry with a null reading, so each counter has a known
  // value: 2 entries, 1 tagged, 1 null.
  const std::string good = "{\n  \"a\": \"ˈA\",\n  \"b\": {\n    \"DEFAULT\": \"bˈi\",\n    \"NOUN\": null\n  }\n}";
  Layout ok = check_layout(good);
  EXPECT_TRUE(ok.problems.empty());
  EXPECT_EQ(ok.entries, 2u);
  EXPECT_EQ(ok.tagged, 1u);
  EXPECT_EQ(ok.null_readings, 1u);
  const char* broken[] = {
      "{\n  \"b\": \"x\",\n  \"a\": \"y\"\n}",                       // keys out of order
      "{\n  \"a\": \"x\",\n  \"a\": \"y\"\n}",                       // a key twice
      "{\n   \"a\": \"x\"\n}",                                          // three-space indent
      "{\"a\": \"x\"}",                                                  // all on one line
      "{\n  \"a\": {\n    \"NOUN\": \"x\",\n    \"DEFAULT\": \"y\"\n  }\n}",  // tags unsorted
      "{\n  \"Z\": \"x\",\n  \"\u00e9\": \"y\",\n  \"e\": \"z\"\n}",     // é before e
  };
  for (const char* text : broken) EXPECT_FALSE(check_layout(text).problems.empty()) << text;
}

// Invalid JSON makes the parser throw, which fails the calling test.
json parse(const std::string& name) {
  std::string_view text = lisporo::data::file(name);
  return json::parse(text.begin(), text.end());
}

TEST(DataFiles, AllSevenAreEmbeddedAndOtherNamesAreEmpty) {
  // The floor of 100 bytes catches a file that was embedded empty or nearly so.
  for (const char* name : {"us_gold.json", "us_silver.json", "gb_gold.json", "gb_silver.json",
                           "weights.json", "classes.txt", "tags.json"})
    EXPECT_GT(lisporo::data::file(name).size(), 100u) << name;
  // Near misses: no extension, other case, a trailing space. The lookup must match the whole name
  // exactly.
  for (const char* name : {"", "us_gold", "US_GOLD.JSON", "us_gold.json ", "tagger_report.txt"})
    EXPECT_TRUE(lisporo::data::file(name).empty()) << name;
}

TEST(DataFiles, ClassListIsTheFortyFiveClassesWithoutFinalLineFeed) {
  std::string expected;
  // The line feed goes before each class but the first, so none follows the last.
  for (std::size_t i = 0; i < kClasses.size(); ++i) expected += (i ? "\n" : "") + kClasses[i];
  EXPECT_EQ(lisporo::data::file("classes.txt"), expected);
  // 105 characters of class names plus 44 line feeds between 45 names.
  EXPECT_EQ(expected.size(), 149u);
}

// One dictionary with its accepted entry range. The gold flag allows apostrophe, hyphen and point
// in keys and requires tagged entries; without it, neither may occur.
struct DictCase {
  const char* name;
  std::size_t min_entries, max_entries;
  bool gold;
};

class Dictionary : public ::testing::TestWithParam<DictCase> {};

// Checks each file twice: the raw text for layout and counts, then the parsed object for keys and
// readings, since parsing loses indent, line breaks and repeated keys.
TEST_P(Dictionary, LayoutCountsKeysAndReadings) {
  const DictCase& c = GetParam();
  std::string_view text = lisporo::data::file(c.name);
  Layout layout = check_layout(text);
  for (const std::string& p : layout.problems) ADD_FAILURE() << c.name << " " << p;
  EXPECT_GE(layout.entries, c.min_entries);
  EXPECT_LE(layout.entries, c.max_entries);

  json dict = parse(c.name);
  ASSERT_TRUE(dict.is_object());
  // The parser keeps one value for a repeated key, so two lines for "a" count as 2 entries in the
  // text but 1 here.
  EXPECT_EQ(dict.size(), layout.entries) << "a key appears twice";

  static const std::set<std::string> tags = {"DEFAULT", "NOUN", "VERB", "ADJ", "None", "VBD", "VBN"};
  std::size_t bad_keys = 0, bad_readings = 0, bad_tagged = 0;
  auto check_reading = [&](const std::string& r) {
    bool ok = !r.empty();
    for (char32_t ch : code_points(r)) ok = ok && phoneme_symbol(ch);
    // Prints only the first four bad readings; the first one already fails the test. Keys and
    // tagged entries are limited the same way.
    if (!ok && ++bad_readings < 5) ADD_FAILURE() << c.name << " reading " << r;
  };
  for (const auto& [key, value] : dict.items()) {
    bool key_ok = !key.empty();
    for (char32_t ch : code_points(key)) {
      // Any code point from U+00C0 up passes as a letter, so "é" (U+00E9) is accepted while digits
      // and spaces are not.
      bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch >= 0xC0;
      key_ok = key_ok && (letter || (c.gold && (ch == '\'' || ch == '-' || ch == '.')));
    }
    if (!key_ok && ++bad_keys < 5) ADD_FAILURE() << c.name << " key " << key;
    if (value.is_string()) {
      check_reading(value.get<std::string>());
      continue;
    }
    // A tagged entry needs DEFAULT and at least one more tag; with a single reading it would have
    // to be a plain string.
    bool shape = value.is_object() && value.contains("DEFAULT") && value.size() >= 2;
    for (const auto& [tag, reading] : value.items()) {
      shape = shape && tags.count(tag) && (reading.is_null() || reading.is_string());
      // A null passes the shape check but has no text to examine.
      if (reading.is_string()) check_reading(reading.get<std::string>());
    }
    if (!shape && ++bad_tagged < 5) ADD_FAILURE() << c.name << " tagged entry " << key << " " << value.dump();
  }
  if (c.gold) {
    EXPECT_GE(layout.tagged, 100u);
    EXPECT_LE(layout.tagged, 1000u);
    EXPECT_GE(layout.null_readings, 1u);
  } else {
    EXPECT_EQ(layout.tagged, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Dictionary,
                         ::testing::Values(DictCase{"us_gold.json", 40000, 250000, true},
                                           DictCase{"us_silver.json", 30000, 400000, false},
                                           DictCase{"gb_gold.json", 40000, 250000, true},
                                           DictCase{"gb_silver.json", 30000, 400000, false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension is cut: "us_gold.json" becomes "us_gold".
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(DataFiles, TellingEntries) {
  json us = parse("us_gold.json");
  json gb = parse("gb_gold.json");
  const std::pair<const char*, const char*> us_strings[] = {
      {"'Merica", "mˈɛɹəkə"}, {"A", "ˈA"}, {"B", "bˈi"}, {"the", "ðə"}, {"to", "tə"},
      {"hello", "həlˈoʊ"}, {"eight", "ˈeɪt"}};
  for (const auto& [word, reading] : us_strings) {
    ASSERT_TRUE(us.contains(word)) << word;
    EXPECT_EQ(us[word], reading) << word;
  }
  EXPECT_EQ(gb["'Merica"], "mˈɛɹɪkə");
  EXPECT_EQ(us["AA"], json::parse(R"({"DEFAULT": "ˈɑˌɑ", "NOUN": null})"));
  EXPECT_EQ(us["won't"], json::parse(R"({"DEFAULT": "wOnt", "None": "wˈOnt"})"));
  EXPECT_EQ(us["grown-up"], json::parse(R"({"ADJ": "ɡɹˌOnˈʌp", "DEFAULT": "ɡɹˈOnˌʌp"})"));
  EXPECT_EQ(us["overdub"], json::parse(R"({"DEFAULT": "ˌOvəɹdˈʌb", "NOUN": "ˈOvəɹdˌʌb"})"));
  for (const char* word : {"could've", "couldn't", "there's", "won't"})
    for (const json* d : {&us, &gb}) {
      // Must come before the lookup below: operator[] on a const object requires the key to exist,
      // and ASSERT ends the test when it doesn't.
      ASSERT_TRUE(d->contains(word)) << word;
      EXPECT_TRUE((*d)[word].contains("None")) << word;
    }
  // What the lexicon's fixed rules read: plain "am" and "to", a tagged "used" with its "used to"
  // reading, part-of-speech readings of the homographs, every letter in both cases.
  for (const json* d : {&us, &gb}) {
    EXPECT_TRUE((*d)["am"].is_string());
    EXPECT_TRUE((*d)["to"].is_string());
    EXPECT_TRUE((*d)["used"]["VBD"].is_string());
    EXPECT_TRUE((*d)["used"]["DEFAULT"].is_string());
    // If the two readings were equal, the part of speech could no longer tell the homographs
    // apart.
    EXPECT_NE((*d)["record"]["NOUN"], (*d)["record"]["DEFAULT"]);
    EXPECT_NE((*d)["read"]["VBD"], (*d)["read"]["DEFAULT"]);
    for (char ch = 'A'; ch <= 'Z'; ++ch) {
      EXPECT_TRUE((*d)[std::string(1, ch)].is_string()) << ch;
      EXPECT_TRUE((*d)[std::string(1, static_cast<char>(ch - 'A' + 'a'))].is_string()) << ch;
    }
    for (const char* word : {"percent", "plus", "dot", "slash", "versus", "minus", "zero", "hundred",
                             "thousand", "million", "billion", "trillion"})
      EXPECT_TRUE(d->contains(word)) << word;
  }
  // Each variety keeps to its own sounds: no British "Q" or length mark in the American data, no
  // American "O", flap or r after a vowel with no vowel following in the British data.
  auto readings = [](const json& d) {
    // Flattens plain and tagged entries into one list and leaves out null readings, so the checks
    // below see every reading text.
    std::vector<std::string> out;
    for (const auto& [key, value] : d.items()) {
      if (value.is_string()) out.push_back(value.get<std::string>());
      else
        for (const auto& [tag, r] : value.items())
          if (r.is_string()) out.push_back(r.get<std::string>());
    }
    return out;
  };
  for (const char* name : {"us_gold.json", "us_silver.json"}) {
    std::size_t british = 0;
    // Adds one per reading, even when it holds both marks. "ː" takes more than one byte in UTF-8,
    // so it is searched as a string, not as a char.
    for (const std::string& r : readings(parse(name)))
      british += r.find('Q') != std::string::npos || r.find("ː") != std::string::npos;
    EXPECT_EQ(british, 0u) << name;
  }
  for (const char* name : {"gb_gold.json", "gb_silver.json"}) {
    std::size_t american = 0;
    for (const std::string& r : readings(parse(name))) {
      // "ɹ" is two bytes in UTF-8, hence the comparison of the last two. At the end of a reading
      // no vowel can follow it.
      bool final_r = r.size() >= 2 && r.compare(r.size() - 2, 2, "ɹ") == 0;
      american += r.find('O') != std::string::npos || r.find("ɾ") != std::string::npos || final_r;
    }
    EXPECT_EQ(american, 0u) << name;
  }
  // American readings use the one-letter diphthongs, British ones the British set.
  EXPECT_EQ(us["go"], "ɡˈO");
  EXPECT_EQ(gb["go"], "ɡˈQ");
  EXPECT_EQ(us["water"], "wˈɔɾəɹ");
  EXPECT_EQ(gb["water"], "wˈɔːtə");
}

TEST(DataFiles, WeightsAreOneLineWithAtMostThreeDecimals) {
  std::string_view text = lisporo::data::file("weights.json");
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  // Every number in the text: digits after a point are at most three.
  std::size_t long_decimals = 0;
  // Scans the raw text because parsing to a double would lose how many digits were written.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A point counts only after a digit, which passes over points that follow a letter inside a
    // feature name.
    if (text[i] != '.' || i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) continue;
    std::size_t j = i + 1;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // j - i - 1 is the number of digits after the point: "0.125," gives 3 and passes, "0.1250,"
    // gives 4 and counts. Requiring a comma, brace or end of text after them leaves out a number
    // that closes a quoted feature name.
    long_decimals += j - i - 1 > 3 && (j >= text.size() || text[j] == ',' || text[j] == '}');
  }
  EXPECT_EQ(long_decimals, 0u);

  json weights = parse("weights.json");
  ASSERT_TRUE(weights.is_object());
  EXPECT_GE(weights.size(), 20000u);
  EXPECT_LE(weights.size(), 500000u);
  // Apart from "bias", each template ends in a space and the feature's own text follows it, as in
  // "i word " plus a word.
  static const std::vector<std::string> templates = {
      "bias", "i suffix ", "i pref1 ", "i-1 tag ", "i-2 tag ", "i tag+i-2 tag ", "i word ",
      "i-1 tag+i word ", "i-1 word ", "i-2 word ", "i+1 word ", "i+2 word ", "i+1 suffix ",
      "i-1 suffix "};
  const std::set<std::string> classes(kClasses.begin(), kClasses.end());
  std::size_t bad = 0;
  for (const auto& [feature, by_class] : weights.items()) {
    const std::string& name = feature;  // clang 14 does not capture structured bindings
    bool ok = std::any_of(templates.begin(), templates.end(), [&](const std::string& t) {
      // "bias" must match whole, as it takes no text after it; the others match as prefixes.
      return t == "bias" ? name == t : name.rfind(t, 0) == 0;
    });
    ok = ok && by_class.is_object() && !by_class.empty();
    // Each feature maps known classes to finite, non-zero numbers; a stored zero is refused.
    for (const auto& [cls, w] : by_class.items())
      ok = ok && classes.count(cls) && w.is_number() && std::isfinite(w.get<double>()) && w != 0.0;
    if (!ok && ++bad < 5) ADD_FAILURE() << feature << " " << by_class.dump();
  }
  EXPECT_TRUE(weights.contains("bias"));
}

TEST(DataFiles, TagDictionaryIsOneLineOfWordsToClasses) {
  std::string_view text = lisporo::data::file("tags.json");
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  json tags = parse("tags.json");
  ASSERT_TRUE(tags.is_object());
  EXPECT_GE(tags.size(), 500u);
  EXPECT_LE(tags.size(), 10000u);
  const std::set<std::string> classes(kClasses.begin(), kClasses.end());
  // The type is tested first, since get<std::string> throws on a value that isn't a string.
  for (const auto& [word, tag] : tags.items())
    EXPECT_TRUE(tag.is_string() && classes.count(tag.get<std::string>())) << word;
  // Spot checks of a number word, a possessive and a punctuation mark, whose class is the mark
  // itself.
  EXPECT_EQ(tags["four"], "CD");
  EXPECT_EQ(tags["whose"], "WP$");
  EXPECT_EQ(tags[","], ",");
}

}  // namespace

#include "src/store/snippets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "base/utf8.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

TEST(Snippets, WrittenByteExactInCreationOrder) {
  TempHome home;
  std::vector<Snippet> list = {
      {"s1", "sig", "Signature", "Best,\n{Name}"},
      {"s2", " addr ", "Adresse",
       "Stra\xC3\x9F"
       "e 1\t\"B\""},
  };
  ASSERT_TRUE(snippets::save(list).ok());
  EXPECT_EQ(read_file(snippets::snippets_path()), R"([
  {
    "id": "s1",
    "trigger": "sig",
    "title": "Signature",
    "body": "Best,\n{Name}"
  },
  {
    "id": "s2",
    "trigger": " addr ",
    "title": "Adresse",
    "body": "Stra)"
                                                  "\xC3\x9F"
                                                  R"(e 1\t\"B\""
  }
])");
  EXPECT_EQ(snippets::load(), list);
}

TEST(Snippets, TriggersCollideAfterTrimAndLowerCase) {
  struct Case {
    const char* stored;
    const char* added;
    bool collide;
  } cases[] = {
      {" sig ", "Sig", true},
      {"sig", "SIG\t", true},
      {"\xC2\xA0sig\xE3\x80\x80", "sig", true},  // no-break space, ideographic space
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},  // ΣΑΣ and σας (final sigma)
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},                // Été and été
      {"", "   ", true},                                               // blank triggers collide
      {"sig", "sig2", false},
      {"s ig", "sig", false},  // inner space counts
  };
  for (const auto& c : cases) {
    TempHome home;
    ASSERT_TRUE(snippets::add(c.stored, "t", "b").ok());
    auto added = snippets::add(c.added, "t", "b");
    EXPECT_EQ(!added.ok(), c.collide) << c.stored << " / " << c.added;
    if (c.collide) {
      EXPECT_EQ(added.error(),
                std::string("A snippet with trigger \"") + c.added + "\" already exists");
      EXPECT_EQ(snippets::load().size(), 1u);
    } else {
      EXPECT_EQ(snippets::load().back().trigger, c.added);  // stored as given
    }
  }
}

TEST(Snippets, UpdateAndRemove) {
  TempHome home;
  auto a = snippets::add("a", "A", "1");
  auto b = snippets::add(" b ", "B", "2");
  ASSERT_TRUE(a.ok() && b.ok());
  // Keeping its own trigger is no collision; id and place stay.
  auto updated = snippets::update(a->id, "A", "A2", "1b");
  ASSERT_TRUE(updated.ok()) << updated.error();
  auto list = snippets::load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Snippet{a->id, "A", "A2", "1b"}));
  // Another snippet's trigger is refused, also for an id that does not exist.
  EXPECT_EQ(snippets::update(a->id, "B", "", "").error(),
            "A snippet with trigger \"B\" already exists");
  EXPECT_EQ(snippets::update("nope", "b", "", "").error(),
            "A snippet with trigger \"b\" already exists");
  EXPECT_EQ(snippets::update("nope", "c", "", "").error(), "Snippet not found");

  ASSERT_TRUE(snippets::remove(a->id).ok());
  EXPECT_EQ(snippets::load(), (std::vector<Snippet>{*b}));
}

TEST(Snippets, RemoveOfAnUnknownIdStillWrites) {
  TempHome home;
  ASSERT_TRUE(snippets::remove("x").ok());
  EXPECT_EQ(read_file(snippets::snippets_path()), "[]");
}

TEST(Snippets, DamagedFileReadsEmptyAndIsKeptAside) {
  TempHome home;
  const std::string text = R"([{"id":"1","trigger":"t","title":"x"}])";
  write_file(snippets::snippets_path(), text);
  EXPECT_TRUE(snippets::load().empty());
  auto v = json::parse(text);
  EXPECT_EQ(snippet_from_json(v->items.at(0)).error(), "missing field `body`");
  ASSERT_TRUE(snippets::add("t", "x", "y").ok());
  EXPECT_EQ(snippets::load().size(), 1u);
  EXPECT_EQ(read_file(home.data_dir() / "snippets.json.corrupt"), text);
}

TEST(Placeholders, CustomFieldsOfABody) {
  struct Case {
    const char* body;
    std::vector<std::string> fields;
  } cases[] = {
      {"{Name}, {name}, {date}, {Date}, {first name}, {a-b} and {}", {"Name", "first name"}},
      {"{Vorname} {Stra\xC3\x9F"
       "e}",
       {"Vorname",
        "Stra\xC3\x9F"
        "e"}},
      {"{ {x}", {}},          // a stray "{" hides the next placeholder
      {"{a} and {b", {"a"}},  // no "}" after the last "{"
      {"{CLIPBOARD} {Time} {x_1} {\xD9\xA3}", {"x_1", "\xD9\xA3"}},  // Arabic-Indic digit three
      {"{a}{A}{a}", {"a"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_custom_placeholders(c.body), c.fields) << c.body;
}

TEST(Placeholders, FillingIsOnePassAndIgnoresLetterCase) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Map values;
    const char* out;
  } cases[] = {
      {"H\xC3\xA9llo {name}!", {{"NAME", "Bob"}}, "H\xC3\xA9llo Bob!"},
      {"{{name}}", {{"name", "Bob"}}, "{Bob}"},
      {"{date} {Date}", {}, "{date} {Date}"},
      {"{Date} {x}", {{"date", "today"}}, "today {x}"},
      {"{} and {", {{"", "empty"}}, "empty and {"},
      {"{first name} {a-b}", {{"First Name", "Ann"}, {"A-B", "dash"}}, "Ann dash"},
      // Inserted values are never searched again, whatever order the keys come in.
      {"{a} {b}", {{"a", "{b}"}, {"b", "{a}"}}, "{b} {a}"},
      {"{b}", {{"a", "x"}, {"b", "{a}"}}, "{a}"},
      {"", {{"a", "x"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.values), c.out) << c.text;
}

// Bodies of megabytes of "{" are scanned in one go: finding the "}" of each "{" and comparing
// its name with the keys does not start over at every "{". The bound is generous (the scan takes
// a few seconds even sanitized); one that starts over takes many minutes.
TEST(Placeholders, BraceBodiesOfMegabytesAreScannedInLinearTime) {
  using Map = std::map<std::string, std::string>;
  constexpr std::size_t n = 3u << 20;
  const std::string braces(n, '{');
  std::string names;
  for (std::size_t i = 0; i < n / 5; ++i) names += "{name";
  std::string fields;
  for (std::size_t i = 0; i < n / 3; ++i) fields += "{a}";
  struct Case {
    std::string name, body;
    std::vector<std::string> fields;
    Map values;
    std::string filled;
  };
  const Case cases[] = {
      {"only {", braces, {}, {{"name", "Bob"}}, braces},
      {"one } after them", braces + "name}", {}, {{"NAME", "Bob"}}, std::string(n - 1, '{') + "Bob"},
      // A key with "{" matches the one name with as many; the leftmost match wins.
      {"keys holding {", braces + "name}", {}, {{"name", "Bob"}, {"{Name", "x"}},
       std::string(n - 2, '{') + "x"},
      {"an empty name and {{", braces + "}", {}, {{"{{", "two"}, {"", "none"}},
       std::string(n - 3, '{') + "two"},
      {"names before one }", names + "}", {}, {{"name", "Bob"}},
       names.substr(0, names.size() - 5) + "Bob"},
      {"a field a million times", fields, {"a"}, {{"A", "b"}}, std::string(n / 3, 'b')},
  };
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_custom_placeholders(c.body), c.fields);
    EXPECT_TRUE(fill_placeholders(c.body, c.values) == c.filled);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
}

// The filling rule as written plainly, starting over at every "{": the scan must give the same.
std::string fill_as_written(std::string_view text, const std::map<std::string, std::string>& values) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& [k, v] : values) {
    std::string lk = utf8::to_lower(k);
    bool seen = false;
    for (const auto& e : keys) seen = seen || e.first == lk;
    if (!seen) keys.emplace_back(lk, v);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t close = text[i] == '{' ? text.find('}', i + 1) : std::string_view::npos;
    if (close != std::string_view::npos) {
      std::string inner = utf8::to_lower(text.substr(i + 1, close - i - 1));
      auto hit = std::find_if(keys.begin(), keys.end(), [&](auto& e) { return e.first == inner; });
      if (hit != keys.end()) {
        out += hit->second;
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

TEST(Placeholders, FillingMatchesTheRuleAsWrittenOnEveryShortBody) {
  // Every body of up to five pieces from these, with keys that hold braces, letter case that
  // changes length (U+0130) and a final sigma.
  const std::vector<std::string> pieces = {"{", "}", "a", "A", "\xC4\xB0", "\xCE\xA3"};
  const std::map<std::string, std::string> values = {
      {"a", "1"}, {"{a", "2"}, {"", "3"}, {"i\xCC\x87", "4"}, {"\xCF\x83", "5"}, {"A{", "6"}};
  std::vector<std::string> level = {""};
  for (int len = 0; len <= 5; ++len) {
    std::vector<std::string> longer;
    for (const auto& b : level) {
      ASSERT_EQ(fill_placeholders(b, values), fill_as_written(b, values)) << b;
      if (len < 5)
        for (const auto& p : pieces) longer.push_back(b + p);
    }
    level = std::move(longer);
  }
}

TEST(Snippets, ConcurrentAddsLoseNothing) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(snippets::add("t" + std::to_string(t * 100 + i), "", "").ok());
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(snippets::load().size(), 40u);
}

// The whole pipeline on the inline tables of test_support.h: tokens, tags, numbers, hyphens,
// the last resorts, the next-token context, and input that is long, odd or malformed.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "lisporo/numbers.h"
#include "lisporo/tests/test_support.h"

namespace lisporo {
namespace {

std::vector<std::string> texts(const std::vector<MToken>& tokens) {
  std::vector<std::string> out;
  for (const MToken& t : tokens) out.push_back(t.text);
  return out;
}

using Strings = std::vector<std::string>;

TEST(Tokenize, TokenPattern) {
  auto e = lisporo::testing::make_engine();
  ASSERT_TRUE(e.g2p);
  const std::pair<const char*, Strings> cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"Hello, world.", {"Hello", ",", "world", "."}},
      {"well-known", {"well", "-", "known"}},
      {"--", {"--"}},
      {"-5 a-5", {"-5", "a", "-", "5"}},  // a leading hyphen joins a number only at the start
      {"1,000.50 3.14", {"1,000.50", "3.14"}},
      {"1st $5", {"1", "st", "$", "5"}},
      {"don't rock'", {"don't", "rock", "'"}},
      {"‘quoted’", {"‘", "quoted", "’"}},
      {"''hi''", {"''", "hi", "''"}},
      {"1'2", {"1", "2"}},  // a lone straight apostrophe inside is dropped
      {"__init__", {"__", "init", "__"}},
      {"٣٤ x\u3000y", {"٣٤", "x", "y"}},  // any decimal digit; ideographic space splits
      {"e\u0301", {"e", "\u0301"}},
      {"a\x01" "b", {"a", "\x01", "b"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(texts(e.g2p->tokenize(text)), want) << text;
  for (const MToken& t : e.g2p->tokenize("a b")) {
    EXPECT_EQ(t.tag, "NN");
    EXPECT_EQ(t.whitespace, " ");
    EXPECT_FALSE(t.phonemes);
  }
  EXPECT_EQ(e.g2p->preprocess(" As Is\n"), " As Is\n");
}

TEST(G2P, Readings) {
  auto e = lisporo::testing::make_engine({{"3.14", "θɹˈi pɔɪnt."}});
  ASSERT_TRUE(e.g2p);
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      // Every token adds its phonemes and one space; punctuation reads as a space.
      {"Hello, world.", "həlˈO   wˈɜɹld   "},
      {"well-known", "wˈɛl   nˈOn "},
      {"--", " "},              // a dash run with no pieces: empty phonemes
      {"-5", "fˈIv   "},        // the hyphen route: "5" alone, no "minus"
      {"1,000", "wˈʌn θˈWzənd  "},
      {"3.14", "θɹˈi pɔɪnt. "},  // no integer: rules, then the fallback
      {"+", "plˈʌs "},
      {"$5", "  fˈIv  "},
      {"é", "ˈi  "},            // folded to "e", read as the letter
      {"–", " "},               // an en dash folds to a space: empty phonemes
      {"…", "  "},
      {"©", "❓ "},
      {"the apple", "ði ˈæpəl "},
      {"the pear", "ðə pˈɛɹ "},
      {"the 8", "ði ˈAt  "},    // "8" begins with no letter: its phonemes decide
      {"won't", "wˈOnt "},
      {"won't.", "wˈOnt   "},
      {"won't go", "wOnt ɡˈO "},
      {"FBI", "ˌɛfbˌiˈI "},
      {"cats ran", "kˈæts ɹˈæn "},
  };
  auto ran = lisporo::testing::make_engine({{"3.14", "θɹˈi pɔɪnt."}, {"ran", "ɹˈæn"}});
  for (const auto& [text, want] : cases) {
    auto r = ran.g2p->g2p(text);
    ASSERT_TRUE(r) << text << ": " << r.error().debug();
    EXPECT_EQ(r->phonemes, want) << text;
  }
}

TEST(G2P, TokensCarryTagsAndPhonemes) {
  auto e = lisporo::testing::make_engine();
  auto r = e.g2p->g2p("The cat, to go");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->tokens.size(), 5u);
  const std::tuple<const char*, const char*, const char*> want[] = {
      {"The", "DT", "ðə"}, {"cat", "NN", "kˈæt"}, {",", ",", " "}, {"to", "TO", "tə"}, {"go", "VB", "ɡˈO"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r->tokens[i].text, std::get<0>(want[i]));
    EXPECT_EQ(r->tokens[i].tag, std::get<1>(want[i]));
    EXPECT_EQ(r->tokens[i].phonemes, std::get<2>(want[i]));
    EXPECT_EQ(r->tokens[i].whitespace, " ");
  }
}

TEST(G2P, AFallbackFailureFailsTheWholeText) {
  auto e = lisporo::testing::make_engine();
  auto r = e.g2p->g2p("hello zzyzx world");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Fallback(NoPhonemes { word: \"zzyzx\" })");
  EXPECT_EQ(r.error().display(), "no phonemes matched for 'zzyzx'");
  // Also when the word is met in a recursive run: "3000" reads "three thousand", and "three" is
  // in no dictionary here.
  auto nested = e.g2p->g2p("3000");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().fallback().word(), "three");
  // Single characters never reach the fallback.
  EXPECT_TRUE(e.g2p->g2p("q ©"));
}

TEST(G2P, AFallbackThatIsOffLeavesTheMarker) {
  auto e = lisporo::testing::make_engine();
  e.fallback->available_ = false;
  auto r = e.g2p->g2p("hello zzyzx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phonemes, "həlˈO ❓ ");
  EXPECT_TRUE(e.fallback->asked().empty());
}

TEST(Numbers, CardinalWords) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "zero"},
      {7, "seven"},
      {13, "thirteen"},
      {40, "forty"},
      {42, "forty-two"},
      {100, "one hundred"},
      {101, "one hundred one"},
      {1005, "one thousand and five"},
      {1990, "one thousand nine hundred and ninety"},
      {2000, "two thousand"},
      {100001, "one hundred thousand one"},
      {1000005, "one million and five"},
      {-7, "minus seven"},
      {INT64_MAX,
       "nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion "
       "thirty-six billion eight hundred fifty-four million seven hundred seventy-five thousand "
       "eight hundred and seven"},
      {INT64_MIN,
       "minus nine quintillion two hundred twenty-three quadrillion three hundred seventy-two "
       "trillion thirty-six billion eight hundred fifty-four million seven hundred seventy-five "
       "thousand eight hundred and eight"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(number_words(n), want) << n;
  EXPECT_EQ(parse_integer("+5"), 5);
  EXPECT_EQ(parse_integer("-0"), 0);
  EXPECT_EQ(parse_integer("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "12a", "1.5", "9223372036854775808", " 1"}) {
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
  }
}

// Long, odd and malformed input: never a crash or hang, always phonemes or the marker, and the
// engine stays usable.
TEST(G2P, OddInputIsReadOrMarked) {
  auto e = lisporo::testing::make_engine();
  const size_t mb = 1 << 20;
  const size_t quarter = mb / 4;  // enough tokens to show any cost that grows faster than the text
  std::string spaced_letters;
  while (spaced_letters.size() < quarter) spaced_letters += "b ";
  std::string dashes_between;
  while (dashes_between.size() < quarter) dashes_between += "b-";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(mb, 'a'), "❓ "},              // too long for espeak-ng: the marker
      {std::string(quarter, '7'), "❓ "},         // no 64-bit number
      {std::string(quarter, '-'), " "},
      {std::string(quarter, '\''), "❓ "},
      // Invalid UTF-8: every bad byte becomes U+FFFD (a lone surrogate is three bad bytes).
      {std::string("\xff\xfe \xc3 \xed\xa0\x80"), "❓ ❓ ❓ ❓ ❓ ❓ "},
      {std::string("\x01\x02\x7f"), "❓ ❓ ❓ "},
  };
  for (const auto& [text, want] : cases) {
    auto r = e.g2p->g2p(text);
    ASSERT_TRUE(r) << text.substr(0, 20);
    EXPECT_EQ(r->phonemes, want) << text.substr(0, 20);
  }
  for (const std::string& text : {spaced_letters, dashes_between, std::string(quarter, '.'),
                                  std::string(quarter / 2, ',') + std::string(quarter / 2, '!')}) {
    auto r = e.g2p->g2p(text);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->tokens.empty());
  }
  EXPECT_TRUE(e.fallback->asked().empty());  // nothing above reached the fallback

  // Random bytes: every text gets a result, every token phonemes.
  std::mt19937 rng(16);
  for (int n = 0; n < 3000; ++n) {
    std::string text(rng() % 40, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    auto r = e.g2p->g2p(text);
    if (!r) {
      EXPECT_EQ(r.error().fallback().kind(), FallbackError::Kind::NoPhonemes);
      continue;
    }
    for (const MToken& t : r->tokens) EXPECT_TRUE(t.phonemes);
  }
  auto after = e.g2p->g2p("hello world");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->phonemes, "həlˈO wˈɜɹld ");
}

TEST(G2P, OneEngineServesSeveralThreads) {
  auto e = lisporo::testing::make_engine({{"zzyzx", "zˈIzɪks."}});
  const char* text = "The cat, the apple and 1,990 dogs; zzyzx won't go.";
  std::string alone = e.g2p->g2p(text)->phonemes;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = e.g2p->g2p(text);
        if (!r || r->phonemes != alone) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(G2P, DebugLinesGoToTheSinkOnlyWhenAsked) {
  static std::vector<std::string> lines;
  lines.clear();
  set_log_sink([](LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Debug) lines.push_back(std::string(target) + " " + std::string(message));
  }, LogLevel::Debug);
  auto e = lisporo::testing::make_engine();
  ASSERT_TRUE(e.g2p->g2p("Hello, world"));
  set_log_sink(nullptr);
  ASSERT_TRUE(e.g2p->g2p("hello world"));
  EXPECT_EQ(lines, (std::vector<std::string>{"lisporo::g2p g2p 'Hello, world' -> 3 tokens, 3 tags",
                                             "lisporo::g2p token[0]: 'Hello'",
                                             "lisporo::g2p token[1]: ','",
                                             "lisporo::g2p token[2]: 'world'"}));
}

TEST(G2P, ConstructionFailsOnDataThatDoesNotParse) {
  using lisporo::testing::kClasses;
  using lisporo::testing::kGold;
  using lisporo::testing::kSilver;
  using lisporo::testing::kTags;
  using lisporo::testing::kWeights;
  struct Case {
    G2PData data;
    const char* error;
  };
  const Case cases[] = {
      {{"{", kSilver, kWeights, kClasses, kTags}, "Failed to parse us_gold.json"},
      {{kGold, "[]", kWeights, kClasses, kTags}, "Failed to parse us_silver.json"},
      {{kGold, kSilver, "{\"bias\": []}", kClasses, kTags}, "Failed to parse weights.json"},
      {{kGold, kSilver, kWeights, kClasses, "{\"a\": null}"}, "Failed to parse tags.json"},
  };
  for (const Case& c : cases) {
    auto built = build_g2p(false, c.data, std::make_unique<lisporo::testing::ListFallback>(
                                              std::map<std::string, std::string>{}));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
  }
  auto gb = build_g2p(true, G2PData{"{", kSilver, kWeights, kClasses, kTags}, nullptr);
  ASSERT_FALSE(gb);
  EXPECT_EQ(gb.error(), "Failed to parse gb_gold.json");
}

}  // namespace
}  // namespace lisporo

// Sentence splitting, the phonemizer's normalisation and the word-timing arithmetic: pure
// functions, checked against tables of texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tts/phonemizer.h"
#include "src/tts/sentences.h"
#include "src/tts/tts.h"

namespace wendro::tts {
namespace {

using Sentences = std::vector<std::string>;

TEST(SplitSentences, CutsAtTerminatorsByWhatFollows) {
  struct Case {
    std::string text;
    Sentences want;
  };
  const Case cases[] = {
      {"Hello world. This is a test.", {"Hello world.", "This is a test."}},
      {"It costs 3.50 dollars. Really?", {"It costs 3.50 dollars.", "Really?"}},
      {"e.g. this works", {"e.g.", "this works"}},
      {"Mr. Smith arrived.", {"Mr.", "Smith arrived."}},
      {"Wait... what? Yes!No.", {"Wait...", "what?", "Yes!", "No."}},
      {"stop.go", {"stop.go"}},
      {"Stop.Go", {"Stop.", "Go"}},
      {"Ende.\xC3\x84rger", {"Ende.", "\xC3\x84rger"}},  // capital outside ASCII cuts
      {"Ende.\xC3\xA4rger", {"Ende.\xC3\xA4rger"}},      // small letter does not
      {"Note: read this; then stop", {"Note:", "read this;", "then stop"}},
      {"Q: Why? A: Because.", {"Q:", "Why?", "A:", "Because."}},
      {"Hi.\tThere", {"Hi.\tThere"}},
      {"First line.\nSecond line", {"First line.", "Second line"}},
      {"He said \"Hi.\" Then left.", {"He said \"Hi.\" Then left."}},
      {"Wow! ! Yes", {"Wow!", "! Yes"}},
      {"One. . Two", {"One.", ". Two"}},
      {"!", {"!"}},
      {"a", {"a"}},
      {"", {}},
      {" \t\n\xE3\x80\x80 ", {}},  // ideographic space counts as white space
      {"  Padded.  \xC2\xA0Next  ", {"Padded.", "Next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.want) << c.text;
}

std::vector<std::size_t> lengths(const Sentences& s) {
  std::vector<std::size_t> out;
  for (const auto& x : s) out.push_back(x.size());
  return out;
}

TEST(SplitSentences, RegroupsLongSentencesAtCommas) {
  using L = std::vector<std::size_t>;
  EXPECT_EQ(lengths(split_sentences(std::string(250, 'a'))), L{250});
  auto join = [](std::vector<std::string> parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
    return s;
  };
  EXPECT_EQ(lengths(split_sentences(std::string(251, 'a'))), L{251});
  // The sentence limit to the byte: with commas in it, 250 bytes stay one sentence, 251 regroup.
  const std::string at_limit =
      join({std::string(100, 'a'), std::string(100, 'b'), std::string(46, 'c')});
  ASSERT_EQ(at_limit.size(), 250u);
  EXPECT_EQ(lengths(split_sentences(at_limit)), L{250});
  EXPECT_EQ(lengths(split_sentences(at_limit + "c")), (L{202, 47}));
  EXPECT_EQ(lengths(split_sentences(join({std::string(100, 'a'), std::string(100, 'b'),
                                          std::string(60, 'c')}))),
            (L{202, 60}));
  EXPECT_EQ(lengths(split_sentences(join({std::string(120, 'a'), std::string(120, 'b'),
                                          std::string(10, 'c')}))),
            (L{120, 132}));
  std::vector<std::string> phrases(20, std::string(21, 'x'));
  std::string twenty = join(phrases) + ".";
  ASSERT_EQ(twenty.size(), 459u);
  auto got = split_sentences(twenty);
  EXPECT_EQ(lengths(got), (L{182, 182, 91}));
  EXPECT_EQ(got[2].back(), '.');
  // One phrase over the group limit stays whole.
  EXPECT_EQ(lengths(split_sentences(join({std::string(230, 'a'), std::string(30, 'b')}))),
            (L{230, 30}));
}

TEST(NormalizeForG2p, CleansTextForTheEngine) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"Hello\nWorld", "Hello. World"},
      {"Hello.\nWorld", "Hello. World"},
      {"A\n\nB", "A. B"},
      {"Line\r\nbreak", "Line. break"},
      {"See https://example.com/x now", "See link now"},
      {"Open www.example.com please", "Open link please"},
      {"Mail me at someone@example.com", "Mail me at email"},
      {"ping @handle now", "ping @handle now"},
      {"caf\xC3\xA9@home", "caf@home"},
      {"**Bold** and __init__", "Bold and init"},
      {"# Title", "Title"},
      {"> quoted", "quoted"},
      {"`code`", "`code`"},
      {"Caf\xC3\xA9 cr\xC3\xA8me", "Caf crme"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", ""},
      {"a ** b", "a b"},
      {"a ** ** ** b", "a  b"},
      {"...Wait...", "Wait"},
      {"tab\there", "tab here"},
      // Typographic apostrophes, quotes and dashes keep their ASCII meaning.
      {"we\xE2\x80\x99re \xE2\x80\x98quoted\xE2\x80\x99", "we're 'quoted'"},
      {"\xE2\x80\x9CHi\xE2\x80\x9D", "\"Hi\""},
      {"one\xE2\x80\x94two \xE2\x80\x93 three", "one-two - three"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_for_g2p(c.text), c.want) << c.text;
}

TEST(SynthesisHelpers, SampleConversion) {
  struct Case {
    float in;
    std::int16_t want;
  };
  const Case cases[] = {{0.5f, 16383},   {-1.5f, -32767}, {1.0f, 32767},  {-1.0f, -32767},
                        {0.0f, 0},       {1e30f, 32767},  {-0.99999f, -32766},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 0},
                        {-std::numeric_limits<float>::infinity(), 0}};
  for (const auto& c : cases) EXPECT_EQ(to_i16(c.in), c.want) << c.in;
}

TEST(SynthesisHelpers, ChunksOf400IdsPadded) {
  std::vector<std::int64_t> ids{0};
  for (int i = 0; i < 1000; ++i) ids.push_back(i % 7);  // zeros inside are dropped as well
  ids.push_back(0);
  std::size_t nonzero = 0;
  for (auto id : ids) nonzero += id != 0;
  auto chunks = chunk_ids(ids);
  std::size_t total = 0;
  for (const auto& c : chunks) {
    EXPECT_EQ(c.front(), 0);
    EXPECT_EQ(c.back(), 0);
    EXPECT_LE(c.size(), 402u);
    total += c.size() - 2;
  }
  EXPECT_EQ(total, nonzero);

  std::vector<std::int64_t> thousand(1000, 5);
  auto sizes = chunk_ids(thousand);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].size(), 402u);
  EXPECT_EQ(sizes[1].size(), 402u);
  EXPECT_EQ(sizes[2].size(), 202u);
  EXPECT_TRUE(chunk_ids({0, 0}).empty());
}

TEST(SynthesisHelpers, WordTimesWeightedByBytes) {
  using T = std::vector<std::uint64_t>;
  EXPECT_EQ(word_times_ms("Hello big world.", 0, 24000), (T{0, 357, 571}));
  // The next sentence starts after one second and the pause.
  EXPECT_EQ(word_times_ms("Next one", 24000 + 3600, 24000).front(), 1150u);
  EXPECT_EQ(word_times_ms("   ", 0, 24000), T{});
  EXPECT_EQ(word_times_ms("one", 0, 24000), T{0});
  // "\xC3\xA9\xC3\xA9" is two letters but four bytes: it weighs as much as "abcd".
  EXPECT_EQ(word_times_ms("\xC3\xA9\xC3\xA9 ab", 0, 24000), (T{0, 666}));
  EXPECT_EQ(word_times_ms("abcd ab", 0, 24000), (T{0, 666}));
}

TEST(SynthesisHelpers, TruncateKeepsWholeCharacters) {
  EXPECT_EQ(truncate_str("short"), "short");
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(truncate_str(accents).size(), 200u);
  EXPECT_EQ(truncate_str(std::string(150, 'x')).size(), 100u);
}

}  // namespace
}  // namespace wendro::tts

namespace wendro::tts {
namespace {

// The cleaned text is what the engine reads: the phonemes are those of the American dictionary
// (the cleaned text itself would come back if the engine failed), and a text with nothing
// speakable reaches the engine as "".
TEST(Phonemizer, HandsTheCleanedTextToTheEngine) {
  auto p = Phonemizer::create("/nonexistent/cmudict-0.7b");
  ASSERT_TRUE(p) << p.error();
  struct Case {
    std::string text, phonemes;
  };
  const Case cases[] = {
      {"Hello world", "həlˈoʊ wˈɜɹld "},
      {"**Hello** world", "həlˈoʊ wˈɜɹld "},
      // The line break becomes a full stop, which reads as a pause.
      {"Hello\nworld", "həlˈoʊ   wˈɜɹld "},
      {"See https://example.com/x now", "sˈi lˈɪŋk nˈW "},
      {"Mail me at someone@example.com", "mˈAl mˈi æt imˈAl "},
  };
  for (const auto& c : cases) EXPECT_EQ(p->phonemize(c.text), c.phonemes) << c.text;
  EXPECT_EQ(p->phonemize("\xF0\x9F\x98\x80"), p->phonemize(""));
  EXPECT_EQ(p->phonemize(""), "");
}

}  // namespace
}  // namespace wendro::tts

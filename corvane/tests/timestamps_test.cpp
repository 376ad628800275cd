// Timed text from token ids, and its grouping into words and sentences.
#include "corvane/timestamps.h"

#include <gtest/gtest.h>

#include "corvane/decoder_tdt.h"

namespace corvane {
namespace {

std::vector<std::string> texts(const std::vector<TimedToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.text);
  return out;
}

TEST(DecodeWithTimestamps, PiecesAndTimesFromEncoderFrames) {
  Vocabulary vocab{{"<unk>", "\u2581the", "\u2581cat", "<blk>", "<EOU>", "s"}};
  auto r = ParakeetTDTDecoder::decode_with_timestamps(vocab, {1, 2}, {4, 9}, 160, 16000);
  EXPECT_EQ(r.text, "the cat");
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0], (TimedToken{" the", 0.32f, 0.72f}));
  EXPECT_EQ(r.tokens[1], (TimedToken{" cat", 0.72f, 0.73f}));

  // Bracketed specials never reach the text ("<unk>" does); ids outside the table are skipped,
  // but every position still times its neighbour; tokens at one frame get zero-length spans.
  r = ParakeetTDTDecoder::decode_with_timestamps(vocab, {3, 1, 4, 0, 99, 5, 2},
                                                 {0, 1, 1, 2, 2, 2, 5}, 160, 16000);
  EXPECT_EQ(r.text, "the<unk>s cat");
  EXPECT_EQ(texts(r.tokens), (std::vector<std::string>{" the", "<unk>", "s", " cat"}));
  EXPECT_EQ(r.tokens[0].start, 0.08f);
  EXPECT_EQ(r.tokens[0].end, 0.08f);
  EXPECT_EQ(r.tokens[2], (TimedToken{"s", 0.16f, 0.4f}));
}

TEST(DecodeWithTimestamps, DigitsAfterWordsGetASpace) {
  const struct {
    std::vector<std::string> pieces;
    const char* text;
  } cases[] = {
      {{"\u2581item", "5"}, "item 5"},
      {{"\u2581a", "5"}, "a 5"},
      {{"\u2581x", "5"}, "x5"},
      {{"2", "5"}, "25"},
      {{"\u2581item", "\u25815"}, "item 5"},              // a marked piece already has its space
      {{"\u2581item", "5a"}, "item5a"},                   // not all digits
      {{"5"}, "5"},                                       // nothing before it
      {{"\u2581\u00e9t\u00e9", "3"}, "\u00e9t\u00e9 3"},  // Unicode letters count
  };
  for (const auto& c : cases) {
    Vocabulary vocab{c.pieces};
    std::vector<int64_t> ids, frames;
    for (size_t i = 0; i < c.pieces.size(); ++i)
      ids.push_back(static_cast<int64_t>(i)), frames.push_back(0);
    EXPECT_EQ(ParakeetTDTDecoder::decode_with_timestamps(vocab, ids, frames, 160, 16000).text,
              c.text);
  }
}

TEST(Timestamps, WordsJoinPiecesAndDropImmediateRepeats) {
  const struct {
    std::vector<TimedToken> tokens;
    std::vector<TimedToken> words;
  } cases[] = {
      {{{" Hello", 0, 1}, {",", 1, 2}, {" world", 2, 3}, {".", 3, 4}},
       {{"Hello", 0, 1}, {",", 1, 2}, {"world", 2, 3}, {".", 3, 4}}},
      {{{" the", 0, 1}, {" The", 1, 2}, {" cat", 2, 3}}, {{"the", 0, 1}, {"cat", 2, 3}}},
      {{{" don", 0, 1}, {"'", 1, 2}, {"t", 2, 3}}, {{"don't", 0, 3}}},
      {{{" well", 0, 1}, {" -known", 1, 2}}, {{"well-known", 0, 2}}},
      {{{"\u2581ca", 0, 1}, {"t", 1, 2}}, {{"cat", 0, 2}}},
      // White space closes the word before it; the next piece starts a word without a marker.
      {{{" big", 0, 1}, {" ", 1, 2}, {"ger", 2, 3}}, {{"big", 0, 1}, {"ger", 2, 3}}},
      // A lone marker begins a word but adds nothing; the next piece's start is the word's.
      {{{" a", 0, 1}, {"\u2581", 1, 2}, {"b", 2, 3}}, {{"a", 0, 1}, {"b", 2, 3}}},
      {{{" \u00c9T\u00c9", 0, 1}, {" \u00e9t\u00e9", 1, 2}}, {{"\u00c9T\u00c9", 0, 1}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_by_words(c.tokens), c.words);
}

TEST(Timestamps, Sentences) {
  const std::vector<TimedToken> tokens = {{" Hello", 0, 1}, {",", 1, 2},   {" world", 2, 3},
                                          {".", 3, 4},      {" It", 4, 5}, {" is", 5, 6},
                                          {" 3.5", 6, 7},   {" now", 7, 8}};
  EXPECT_EQ(process_timestamps(tokens, TimestampMode::Sentences),
            (std::vector<TimedToken>{{"Hello, world.", 0, 4}, {"It is 3.5", 4, 7}, {"now", 7, 8}}));
  const std::vector<TimedToken> open = {{" no", 0, 1}, {" stop", 1, 2}};
  EXPECT_EQ(process_timestamps(open, TimestampMode::Sentences),
            (std::vector<TimedToken>{{"no stop", 0, 2}}));
  EXPECT_EQ(process_timestamps(tokens, TimestampMode::Tokens), tokens);
  for (auto mode : {TimestampMode::Tokens, TimestampMode::Words, TimestampMode::Sentences})
    EXPECT_TRUE(process_timestamps({}, mode).empty());
}

TEST(Timestamps, FormatSentenceAttachesClosingPunctuation) {
  std::vector<TimedToken> words;
  for (const char* w :
       {"(yes", ")", "well", ",", "no", ";", "ok", ":", "go", "!", "why", "?", "-", "end", "."})
    words.push_back({w, 0, 0});
  EXPECT_EQ(format_sentence(words), "(yes) well, no; ok: go! why? - end.");
  EXPECT_EQ(format_sentence({{".", 0, 0}, {"a", 0, 0}}), ". a");
  EXPECT_EQ(format_sentence({}), "");
}

}  // namespace
}  // namespace corvane

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace wendro;

TEST(Utf8, PrefixCutsAtCharactersNeverInsideOne) {
  const std::string a59(59, 'a');
  // Byte 60 falls inside the three bytes of U+65E5: the cut keeps the whole character.
  EXPECT_EQ(utf8::prefix(a59 + "\xE6\x97\xA5\xE6\x9C\xAC", 60), a59 + "\xE6\x97\xA5");
  EXPECT_EQ(utf8::prefix(a59 + "\xC3\xA9z", 60), a59 + "\xC3\xA9");
  // Sixty characters of two bytes each are 120 bytes.
  std::string e60;
  for (int i = 0; i < 61; ++i) e60 += "\xC3\xA9";
  EXPECT_EQ(utf8::prefix(e60, 60).size(), 120u);
  EXPECT_EQ(utf8::prefix("\xF0\x9F\x8E\x99x", 1), "\xF0\x9F\x8E\x99");
  EXPECT_EQ(utf8::prefix("short", 60), "short");
}

TEST(Utf8, ReplaceAllGoesLeftToRightAndNeverSearchesWhatItInserted) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"a..b...c", "..", ".", "a.b..c"},
      {"Cmd+Cmd", "Cmd", "CommandOrControl", "CommandOrControl+CommandOrControl"},
      {"xx", "x", "xx", "xxxx"},
      {"<a><a>", "<a>", "", ""},
      {"abc", "", "-", "abc"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::replace_all(c.s, c.from, c.to), c.want) << c.s;
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t hi there \n", "hi there"},
      {"\xC2\xA0\xE3\x80\x80word\xE2\x80\x83", "word"},  // no-break, ideographic, em space
      {"\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9", "x"},         // next line, line and paragraph separators
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not white
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.in), c.out) << c.in;
}

// Each maximal ill-formed subpart is one U+FFFD: a good start cut short by a bad byte is one, the
// bad byte then starts over.
TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x8E\x99", "plain \xC3\xA9 \xF0\x9F\x8E\x99"},
      {"a\x80" "b", "a" + r + "b"},                       // lone continuation byte
      {"\xC0\xAF", r + r},                                // overlong: no good start at all
      {"\xE0\x80\x80", r + r + r},                        // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                // past U+10FFFF
      {"\xE6\x97" "x", r + "x"},                          // a good start, then a bad byte
      {"\xF0\x9F\x8E" "\xC3\xA9", r + "\xC3\xA9"},        // cut short by the next character
      {"\xE6\x97", r},                                    // cut short by the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, LossyStreamWaitsForACharacterSplitOverPieces) {
  const std::string r = "\xEF\xBF\xBD";
  utf8::LossyStream stream;
  EXPECT_EQ(stream.feed("a\xF0\x9F"), "a");  // the start of U+1F399 waits
  EXPECT_EQ(stream.feed("\x8E"), "");
  EXPECT_EQ(stream.feed("\x99z"), "\xF0\x9F\x8E\x99z");
  EXPECT_EQ(stream.feed("\xE6\x97"), "");
  EXPECT_EQ(stream.feed("x"), r + "x");  // the start can never finish now
  EXPECT_EQ(stream.feed("\x80"), r);     // never a start: out at once
  EXPECT_EQ(stream.feed("\xC0"), r);     // a lead byte no character has
}

TEST(Utf8, LengthsAndCutsCountCharacters) {
  const std::string s = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\x99";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(utf8::length(s), 4u);
  EXPECT_EQ(utf8::length("a\x80" "b"), 3u);
  for (size_t i : {3u, 4u, 5u}) EXPECT_EQ(utf8::char_start(s, i), 3u) << i;
  EXPECT_EQ(utf8::char_start(s, 2), 1u);
  EXPECT_EQ(utf8::char_start(s, 0), 0u);
  EXPECT_EQ(utf8::suffix(s, 2), "\xE6\x97\xA5\xF0\x9F\x8E\x99");
  EXPECT_EQ(utf8::suffix(s, 9), s);
  EXPECT_EQ(utf8::suffix(s, 0), "");
  EXPECT_EQ(utf8::prefix(s, 2), "a\xC3\xA9");
}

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

// Oniguruma as the tokenizers use it: UTF-8 patterns with Unicode classes, verbose mode, and
// "^"/"$" bound to the searched text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

// oniguruma.h declares `struct re_registers` and `regex_t`, which glibc's <regex.h> (pulled in by
// GoogleTest and others) declares too; rename ours so both headers fit in one translation unit.
#define ONIG_ESCAPE_REGEX_T_COLLISION
#define re_registers onig_re_registers
#include <oniguruma.h>
#undef re_registers

namespace {

struct Compiled {
  OnigRegex reg = nullptr;
  std::string error;
  Compiled(const std::string& pattern, OnigOptionType options) {
    static const bool initialised = [] {
      OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
      return onig_initialize(encodings, 1) == ONIG_NORMAL;
    }();
    if (!initialised) {
      error = "onig_initialize failed";
      return;
    }
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    int r = onig_new(&reg, p, p + pattern.size(), options, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PERL_NG,
                     &info);
    if (r != ONIG_NORMAL) {
      OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(buf, r, &info);
      error = reinterpret_cast<char*>(buf);
      reg = nullptr;
    }
  }
  ~Compiled() {
    if (reg) onig_free(reg);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

// Every non-overlapping match, left to right.
std::vector<std::string> find_all(const std::string& pattern, const std::string& text,
                                  OnigOptionType options = ONIG_OPTION_NONE) {
  Compiled c(pattern, options);
  EXPECT_EQ(c.error, "") << pattern;
  if (!c.reg) return {};
  std::vector<std::string> out;
  auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto* end = begin + text.size();
  OnigRegion* region = onig_region_new();
  const OnigUChar* at = begin;
  while (at <= end) {
    int r = onig_search(c.reg, begin, end, at, end, region, ONIG_OPTION_NONE);
    if (r < 0) break;
    out.emplace_back(text.substr(region->beg[0], region->end[0] - region->beg[0]));
    // An empty match moves on by one byte; the patterns here never match empty.
    at = begin + (region->end[0] > region->beg[0] ? region->end[0] : region->end[0] + 1);
  }
  onig_region_free(region, 1);
  return out;
}

using Matches = std::vector<std::string>;

}  // namespace

TEST(DepsOnig, UnicodeClassesMatchBeyondAscii) {
  struct Case {
    const char* pattern;
    const char* text;
    Matches expected;
  };
  const Case cases[] = {
      {R"(\p{L}+)", "Grüße, 東京! naïve Ωmega", {"Grüße", "東京", "naïve", "Ωmega"}},
      {R"(\d+)", "call ٣٤ or 56", {"٣٤", "56"}},  // Arabic-Indic digits are decimal digits
      {"[0-9]+", "call ٣٤ or 56", {"56"}},        // but not ASCII ones
      {R"(\s+)", "a\u3000b\u00a0c d", {"\u3000", "\u00a0", " "}},
      {R"(\p{L}+(?:['’]\p{L}+)*)", "don’t can't", {"don’t", "can't"}},
      {R"([^\s\-_0-9\p{L}'])", "a-b_c 1é€'?", {"€", "?"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(DepsOnig, VerboseModeIgnoresLayoutAndComments) {
  const std::string pattern = R"(
      \p{L}+        # a word
    | (?:\d[,.]?)+  # a number with separators
    | [\-_]+        # hyphens and underscores
  )";
  EXPECT_EQ(find_all(pattern, "state-of-the-art 1,234.5", ONIG_OPTION_EXTEND),
            (Matches{"state", "-", "of", "-", "the", "-", "art", "1,234.5"}));
  // Without verbose mode the white space and comments are part of the pattern.
  EXPECT_EQ(find_all(pattern, "state-of-the-art 1,234.5"), Matches{});
  // White space inside a class still counts in verbose mode.
  EXPECT_EQ(find_all("[ ]x", "a x", ONIG_OPTION_EXTEND), Matches{" x"});
}

TEST(DepsOnig, AnchorsBindToTheWholeTextAndBadPatternsReportWhy) {
  EXPECT_EQ(find_all("^['‘’]+", "’twas ’"), Matches{"’"});
  EXPECT_EQ(find_all("['‘’]+$", "’dogs’’"), Matches{"’’"});
  EXPECT_EQ(find_all("^b", "a\nb"), Matches{});  // no line-by-line anchors
  EXPECT_EQ(find_all("a$", "a\nb"), Matches{});

  Compiled broken("(\\p{L}+", ONIG_OPTION_NONE);
  EXPECT_EQ(broken.reg, nullptr);
  EXPECT_EQ(broken.error, "end pattern with unmatched parenthesis");
  Compiled unknown(R"(\p{NoSuchClass})", ONIG_OPTION_NONE);
  EXPECT_EQ(unknown.reg, nullptr);
  EXPECT_EQ(unknown.error, "invalid character property name {NoSuchClass}");
}

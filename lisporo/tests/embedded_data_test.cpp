// The engine reads the data compiled into it: both varieties build, and the telling entries come
// out of the lexicon as they are stored. (The files' own format is checked in lisporo/data.)
#include <gtest/gtest.h>

#include "lisporo/g2p.h"

namespace lisporo {
namespace {

std::string read_embedded(const Lexicon& lex, std::string_view word, std::string_view tag,
                 std::optional<bool> next_vowel = false) {
  NextTokenContext ctx;
  ctx.next_vowel = next_vowel;
  Lookup r = lex.lookup(word, tag, std::nullopt, &ctx);
  return r ? r->phonemes : "-";
}

TEST(EmbeddedData, BothVarietiesBuildAndReadTheirTellingEntries) {
  std::string error;
  G2PData us = embedded_data(false), gb = embedded_data(true);
  auto american = Lexicon::create(false, us.gold, us.silver, error);
  ASSERT_TRUE(american) << error;
  auto british = Lexicon::create(true, gb.gold, gb.silver, error);
  ASSERT_TRUE(british) << error;

  EXPECT_EQ(read_embedded(*american, "'Merica", "NNP"), "mˈɛɹəkə");
  EXPECT_EQ(read_embedded(*british, "'Merica", "NNP"), "mˈɛɹɪkə");
  const std::pair<const char*, const char*> us_entries[] = {
      {"A", "ˈA"}, {"B", "bˈi"}, {"the", "ðə"}, {"to", "tə"}, {"hello", "həlˈoʊ"}, {"eight", "ˈeɪt"}};
  for (const auto& [word, want] : us_entries) EXPECT_EQ(read_embedded(*american, word, "NN"), want) << word;
  // Tagged entries: a null NOUN falls back to DEFAULT; "won't" reads "None" at a phrase end.
  EXPECT_EQ(read_embedded(*american, "AA", "NN"), "ˈɑˌɑ");
  EXPECT_EQ(read_embedded(*american, "won't", "MD", std::nullopt), "wˈOnt");
  EXPECT_EQ(read_embedded(*american, "won't", "MD", false), "wOnt");
  EXPECT_EQ(read_embedded(*american, "grown-up", "JJ"), "ɡɹˌOnˈʌp");
  EXPECT_EQ(read_embedded(*american, "grown-up", "NN"), "ɡɹˈOnˌʌp");
  EXPECT_EQ(read_embedded(*american, "overdub", "NN"), "ˈOvəɹdˌʌb");
  EXPECT_EQ(read_embedded(*american, "overdub", "VB"), "ˌOvəɹdˈʌb");
  // Growing: a capitalised form answers for a lower-case key.
  EXPECT_EQ(read_embedded(*american, "Hello", "NN"), "həlˈoʊ");
}

TEST(EmbeddedData, TheAmericanEngineReadsASentence) {
  auto g2p = G2P::create(false);
  ASSERT_TRUE(g2p) << g2p.error();
  auto r = g2p->g2p("Hello, the eight apples.");
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->tokens.size(), 6u);
  EXPECT_EQ(r->tokens[0].phonemes, "həlˈoʊ");
  EXPECT_EQ(r->tokens[2].phonemes, "ði");  // before the vowel of "eight"
  EXPECT_EQ(r->tokens[3].phonemes, "ˈeɪt");
}

}  // namespace
}  // namespace lisporo

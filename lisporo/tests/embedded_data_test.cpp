// The engine reads the data compiled into it: both varieties build, and the telling entries come
// out of the lexicon as they are stored. (The files' own format is checked in lisporo/data.)
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <deque>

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

// The shipped tables are read by a reader written for the shape they are generated in (any other
// text goes to the general parser); what it reads is checked here against simdjson's DOM.
TEST(EmbeddedData, TheTablesReadAsAJsonParserReadsThem) {
  simdjson::dom::parser dom;
  auto parse = [&](std::string_view text) {
    simdjson::dom::object object;
    EXPECT_EQ(dom.parse(text.data(), text.size()).get(object), simdjson::SUCCESS);
    return object;
  };
  for (bool british : {false, true}) {
    G2PData d = embedded_data(british);
    for (std::string_view text : {d.gold, d.silver}) {
      Arena arena;
      std::deque<TaggedEntry> tagged;
      Dictionary map;
      ASSERT_TRUE(parse_dictionary(text, arena, tagged, map));
      simdjson::dom::object want = parse(text);
      ASSERT_EQ(map.size(), want.size());
      size_t i = 0, differences = 0;
      for (auto [key, value] : want) {
        const auto& item = map.items()[i++];
        std::vector<std::pair<std::string_view, std::optional<std::string_view>>> readings;
        std::string_view phonemes;
        if (value.is_object()) {
          // Named: value() hands back a reference into the temporary result.
          const simdjson::dom::object object = value.get_object().value();
          for (auto [tag, reading] : object)
            readings.emplace_back(tag, reading.is_null() ? std::nullopt
                                                         : std::optional(reading.get_string().value()));
        } else {
          phonemes = value.get_string().value();
        }
        bool same = item.key == key && item.value.text == phonemes &&
                    (item.value.tagged ? item.value.tagged->readings == readings : readings.empty());
        if (!same && ++differences <= 5) ADD_FAILURE() << "entry " << i << ": " << key;
      }
    }
  }

  G2PData d = embedded_data(false);
  std::string error;
  auto tagger = PerceptronTagger::create(d.weights, d.classes, d.tags, error);
  ASSERT_TRUE(tagger) << error;
  const auto& classes = tagger->model().classes();
  size_t features = 0, differences = 0;
  for (auto [feature, weights] : parse(d.weights)) {
    std::vector<float> got(classes.size(), 0.0f), want(classes.size(), 0.0f);
    tagger->model().add_feature(feature, got);
    const simdjson::dom::object by_class = weights.get_object().value();
    for (auto [cls, w] : by_class) {
      auto at = std::find(classes.begin(), classes.end(), cls);
      if (at != classes.end()) want[static_cast<size_t>(at - classes.begin())] += float(w.get_double().value());
    }
    if (got != want && ++differences <= 5) ADD_FAILURE() << "weights of " << feature;
    ++features;
  }
  EXPECT_GT(features, 10'000u);
  for (auto [word, tag] : parse(d.tags)) {
    std::vector<Tag> got = tagger->tag({word});
    EXPECT_TRUE(got.size() == 1 && got[0].tag == tag.get_string().value()) << word;
  }
}

}  // namespace
}  // namespace lisporo

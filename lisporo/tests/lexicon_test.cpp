// The lexicon's rules on the inline dictionaries of test_support.h.
#include <gtest/gtest.h>

#include "lisporo/tests/test_support.h"

namespace lisporo {
namespace {


std::string read(const Lexicon& lex, std::string_view word, std::string_view tag, Stress stress = std::nullopt,
                 NextTokenContext ctx = {}) {
  Lookup r = lex.get_word(word, tag, stress, ctx);
  return r ? r->phonemes + "/" + std::to_string(r->rank) : "-";
}

NextTokenContext vowel_next(std::optional<bool> v) {
  NextTokenContext c;
  c.next_vowel = v;
  return c;
}

TEST(Lexicon, FixedReadingsOfFunctionWordsAndSymbols) {
  auto lex = testing::make_lexicon();
  ASSERT_TRUE(lex);
  struct Case {
    const char* word;
    const char* tag;
    std::optional<bool> next_vowel;
    const char* want;
  };
  const Case cases[] = {
      {"the", "DT", true, "ði/4"},       // the apple
      {"the", "DT", false, "ðə/4"},      // the pear
      {"The", "DT", std::nullopt, "ðə/4"},
      {"THE", "NN", true, "ðə/4"},       // not as a determiner: folded, the dictionary's "the"
      {"an", "DT", true, "ɐn/4"},
      {"An", "DT", false, "ɐn/4"},
      {"AN", "NNP", false, "ˌAˈɛn/3"},  // a name: spelled out
      {"a", "DT", false, "ɐ/4"},
      {"A", "NNP", false, "ˈA/4"},
      {"I", "PRP", std::nullopt, "ˌI/4"},
      {"am", "VBP", true, "ɐm/4"},
      {"am", "VBP", std::nullopt, "ˈæm/4"},  // the gold string "am"
      {"to", "TO", std::nullopt, "tə/4"},
      {"to", "TO", true, "tʊ/4"},
      {"to", "TO", false, "tə/4"},
      {"in", "IN", false, "ɪn/4"},
      {"in", "IN", std::nullopt, "ˈɪn/4"},
      {"by", "RB", std::nullopt, "bˈI/4"},
      {"%", "NN", std::nullopt, "pəɹsˈɛnt/4"},
      {"+", "SYM", std::nullopt, "plˈʌs/4"},
      {"&", "CC", std::nullopt, "ænd/4"},
      {".", "ADD", std::nullopt, "dˌɑt/4"},  // stress -0.5: primary becomes secondary
      {"/", "ADD", std::nullopt, "slˌæʃ/4"},
      {".", ".", std::nullopt, "-"},         // no special reading under other tags
      {"vs", "IN", std::nullopt, "vˈɜɹsəs/4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(*lex, c.word, c.tag, std::nullopt, vowel_next(c.next_vowel)), c.want)
        << c.word << " " << c.tag;
  }
}

TEST(Lexicon, UsedReadsItsPastTenseOnlyBeforeTo) {
  auto lex = testing::make_lexicon();
  NextTokenContext before_to;
  before_to.next_is_to = true;
  EXPECT_EQ(read(*lex, "used", "VBD", std::nullopt, before_to), "jˈust/4");
  EXPECT_EQ(read(*lex, "Used", "JJ", std::nullopt, before_to), "jˈust/4");
  EXPECT_EQ(read(*lex, "used", "VBD"), "jˈuzd/4");
  EXPECT_EQ(read(*lex, "used", "VBN", std::nullopt, before_to), "jˈuzd/4");
}

TEST(Lexicon, TaggedEntriesChooseByTagWithNoneAtTheEndOfAPhrase) {
  auto lex = testing::make_lexicon();
  // "won't" {"DEFAULT": "wOnt", "None": "wˈOnt"}: nothing known about the next token → "None".
  EXPECT_EQ(read(*lex, "won't", "MD", std::nullopt, vowel_next(std::nullopt)), "wˈOnt/4");
  EXPECT_EQ(read(*lex, "won't", "MD", std::nullopt, vowel_next(false)), "wOnt/4");
  // "read": VBD has its own reading, VBZ falls back through VERB (missing) to DEFAULT.
  EXPECT_EQ(read(*lex, "read", "VBD", std::nullopt, vowel_next(false)), "ɹˈɛd/4");
  EXPECT_EQ(read(*lex, "read", "VBZ", std::nullopt, vowel_next(false)), "ɹˈid/4");
  // "AA" {"DEFAULT": "ˈɑˌɑ", "NOUN": null}: a null reading counts as missing.
  EXPECT_EQ(read(*lex, "AA", "NN", std::nullopt, vowel_next(false)), "ˈɑˌɑ/4");
  // "used" {"ADJ": null}: JJ → ADJ (null) → DEFAULT.
  TaggedEntry used{{{"DEFAULT", "jˈuzd"}, {"ADJ", std::nullopt}}};
  EXPECT_EQ(Lexicon::resolve_phonemes(PhonemeEntry{{}, &used}, "JJ", nullptr), "jˈuzd");
  TaggedEntry only_null{{{"NOUN", std::nullopt}}};
  EXPECT_EQ(Lexicon::resolve_phonemes(PhonemeEntry{{}, &only_null}, "NN", nullptr), std::nullopt);
}

TEST(Lexicon, ParentTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"VBD", "VERB"}, {"NNS", "NOUN"}, {"RBR", "ADV"}, {"ADV", "ADV"}, {"JJS", "ADJ"},
      {"ADJ", "ADJ"},  {"RP", "RP"},    {"IN", "IN"},   {"V", "V"},     {"", ""}};
  for (const auto& [tag, parent] : cases) EXPECT_EQ(Lexicon::get_parent_tag(tag), parent) << tag;
}

TEST(Lexicon, AbbreviationsAreSpelledOnlyAsNames) {
  auto lex = testing::make_lexicon();
  // No "FBI"/"fbi" in gold, the silver "fbi": as a name it is spelled from the letters
  // (ˈɛf bˈi ˈI → lowered → last secondary raised), otherwise silver's reading.
  EXPECT_EQ(read(*lex, "FBI", "NNP", 2.0), "ˌɛfbˌiˈI/3");
  EXPECT_EQ(read(*lex, "FBI", "NN", 2.0), "ˌɛfbˌiːˈaɪ/3");
  // Held in no case by either map: only a name is spelled.
  EXPECT_EQ(read(*lex, "XT", "NNP", 2.0), "ˌɛkstˈi/3");
  EXPECT_EQ(read(*lex, "QZX", "NN", 2.0), "-");
  // Dotted abbreviations with short pieces are spelled; longer pieces are not read here.
  EXPECT_EQ(read(*lex, "e.g.", "NN"), "-");  // no gold "G"
  EXPECT_EQ(read(*lex, "b.c.", "NN"), "bˌisˈi/3");
  EXPECT_EQ(read(*lex, "abc.def", "NN"), "-");
}

TEST(Lexicon, CaseFolding) {
  auto lex = testing::make_lexicon();
  EXPECT_EQ(read(*lex, "Hello", "NN", 0.5), "həlˈO/4");  // grown: "Hello" is a key now
  EXPECT_EQ(read(*lex, "HELLO", "NN", 2.0), "həlˈO/4");  // folded to "hello"
  EXPECT_EQ(read(*lex, "Cats", "NN", 0.5), "kˈæts/4");   // folded: the -s rule reads "cats"
  EXPECT_EQ(read(*lex, "Rock", "NNP", 0.5), "ɹˈɑk/4");   // grown key, kept as written
  EXPECT_EQ(read(*lex, "HeLLo", "NN", 0.5), "-");        // mixed case is not folded
  // Known as written: a capitalised key keeps its own reading.
  EXPECT_EQ(read(*lex, "May", "NNP", 0.5), "mˈA/4");  // (exchanged by growing, see below)
}

TEST(Lexicon, GrowingAddsTheOtherCaseAndExchangesPairs) {
  auto lex = testing::make_lexicon();
  EXPECT_TRUE(lex->gold().contains("Hello"));
  // "'Merica" is neither lower-case nor its own lower-case form capitalised: not grown.
  EXPECT_FALSE(lex->gold().contains("'merica"));
  EXPECT_FALSE(lex->gold().contains("a"));  // one-letter keys are not grown
  EXPECT_TRUE(lex->gold().contains("Aa") == false);  // "AA" is neither lower nor capitalised
  // "May" (mˈI) and "may" (mˈA) end with their readings exchanged.
  EXPECT_EQ(lex->gold().find("May")->text, "mˈA");
  EXPECT_EQ(lex->gold().find("may")->text, "mˈI");
}

TEST(Lexicon, IsKnown) {
  auto lex = testing::make_lexicon();
  const std::pair<const char*, bool> cases[] = {
      {"cat", true},  {"%", true},   {"fbi", true}, {"q", true},   {"QZX", true},
      {"qZX", true},  {"Qzx", false}, {"", false},  {"ca7", false}, {"CAT", true},
      {"café", false}};
  for (const auto& [word, known] : cases) EXPECT_EQ(lex->is_known(word), known) << word;
}

TEST(Lexicon, PossessivesAndTrailingApostrophes) {
  auto lex = testing::make_lexicon();
  EXPECT_EQ(read(*lex, "boys'", "NNS"), "bˈYz/4");  // looked up as "boy's"
  EXPECT_EQ(read(*lex, "rock'", "NN"), "ɹˈɑk/4");
  // Without a "dog's" entry "dogs'" has no reading of its own.
  EXPECT_EQ(read(*lex, "dogs'", "NNS"), "-");
}

TEST(Stress, ApplyStress) {
  struct Case {
    const char* in;
    Stress stress;
    const char* want;
  };
  const Case cases[] = {
      {"ˈæbˌsɛnt", std::nullopt, "ˈæbˌsɛnt"}, {"ˈæbˌsɛnt", -2.0, "æbsɛnt"},
      {"ˈæbˌsɛnt", -0.5, "ˌæbsɛnt"},          {"ˈæbˌsɛnt", -1.0, "ˌæbsɛnt"},
      {"bæd", 0.5, "bˌæd"},                    {"ʃ", 0.5, "ʃ"},
      {"ˌæn", 2.0, "ˈæn"},                     {"kæt", 2.0, "kˈæt"},
      {"ˈæbˌsɛnt", 0.5, "ˈæbˌsɛnt"},           {"ˌæn", 1.0, "ˈæn"},
      {"bæd", 0.0, "bˌæd"},                    {"bæd", 1.5, "bˈæd"},
      {"ʃ", 2.0, "ʃ"},                          {"ˌæn", 0.0, "ˌæn"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lexicon::apply_stress(c.in, c.stress), c.want) << c.in << " " << c.stress.value_or(99);
  }
}

TEST(Stress, RestressMovesMarksBeforeTheirVowel) {
  EXPECT_EQ(Lexicon::restress("ˌbæd"), "bˌæd");
  EXPECT_EQ(Lexicon::restress("ˈstɹIk"), "stɹˈIk");
  EXPECT_EQ(Lexicon::restress("ˌʃ"), "ˌʃ");  // no vowel after it: the mark stays in front
  EXPECT_EQ(Lexicon::restress("kˈæt"), "kˈæt");
}

TEST(Suffixes, PluralPastAndIngOfKnownStems) {
  auto us = testing::make_lexicon(false);
  auto gb = testing::make_lexicon(true);
  struct Case {
    const char* word;
    const char* american;
    const char* british;
  };
  const Case cases[] = {
      {"cats", "kˈæts/4", "kˈæts/4"},
      {"dogs", "dˈɔɡz/4", "dˈɔɡz/4"},
      {"buses", "bˈʌsᵻz/4", "bˈʌsɪz/4"},
      {"cities", "sˈɪtiz/4", "sˈɪtiz/4"},
      {"glass", "-", "-"},  // never "glas" + "s"
      {"wanted", "wˈɑntᵻd/4", "wˈɑntɪd/4"},
      {"visited", "vˈɪzɪɾᵻd/4", "vˈɪzɪtɪd/4"},  // a stem ending in ɪt flaps (American)
      {"speed", "-", "-"},  // "eed" words only lose their "d": no "spe"
      {"making", "mˈAkɪŋ/4", "mˈAkɪŋ/4"},
      {"running", "ɹˈʌnɪŋ/4", "ɹˈʌnɪŋ/4"},
      {"sitting", "sˈɪɾɪŋ/4", "sˈɪtɪŋ/4"},
      {"picnicking", "pˈɪknɪkɪŋ/4", "pˈɪknɪkɪŋ/4"},
      {"runnéing", "-", "-"},  // the letter before "ing" is no single byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(*us, c.word, "NN"), c.american) << c.word;
    EXPECT_EQ(read(*gb, c.word, "NN"), c.british) << c.word;
  }
}

TEST(Suffixes, AppendRules) {
  auto us = testing::make_lexicon(false);
  auto gb = testing::make_lexicon(true);
  EXPECT_EQ(us->append_s(""), "");
  EXPECT_EQ(us->append_s("kæt"), "kæts");
  EXPECT_EQ(us->append_s("bʌʧ"), "bʌʧᵻz");
  EXPECT_EQ(us->append_ed(""), "");
  EXPECT_EQ(us->append_ed("t"), "tɪd");
  EXPECT_EQ(us->append_ed("wɑnt"), "wɑntᵻd");
  EXPECT_EQ(us->append_ed("hIt"), "hIɾᵻd");
  EXPECT_EQ(us->append_ed("stɑp"), "stɑpt");
  EXPECT_EQ(us->append_ed("nid"), "nidᵻd");
  EXPECT_EQ(gb->append_ed("nid"), "nidɪd");
  EXPECT_EQ(us->append_ed("plA"), "plAd");
  EXPECT_EQ(us->append_ing(""), std::nullopt);
  EXPECT_EQ(us->append_ing("t"), "tɪŋ");  // one byte: no flap
  EXPECT_EQ(gb->append_ing("kəm"), "kəmɪŋ");
  // A British stem ending in "ə" or "ː" has no -ing reading.
  EXPECT_EQ(gb->append_ing("sˈɔː"), std::nullopt);
  EXPECT_EQ(gb->append_ing("wˈɔːtə"), std::nullopt);
  EXPECT_EQ(us->append_ing("wˈɔɾə"), "wˈɔɾəɪŋ");
}

TEST(Lexicon, DataThatDoesNotParseStopsConstruction) {
  struct Case {
    bool british;
    const char* gold;
    const char* silver;
    const char* error;
  };
  const Case cases[] = {
      {false, "{\"a\": 1}", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\": null}", "{}", "Failed to parse us_gold.json"},
      {false, "{}", "[1]", "Failed to parse us_silver.json"},
      {true, "{\"a\": {\"NOUN\": 3}}", "{}", "Failed to parse gb_gold.json"},
      {true, "{}", "{\"a\": \"x\"", "Failed to parse gb_silver.json"},
      {true, "{}", "{} trailing", "Failed to parse gb_silver.json"},
      {false, "", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\": \"x\",}", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\" \"x\"}", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\": \"x\" \"b\": \"y\"}", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\": \"\xff\"}", "{}", "Failed to parse us_gold.json"},  // not UTF-8
      {false, "{\"a\": {\"NOUN\": {\"x\": \"y\"}}}", "{}", "Failed to parse us_gold.json"},
      {false, "{\"a\": {\"NOUN\": nul}}", "{}", "Failed to parse us_gold.json"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Lexicon::create(c.british, c.gold, c.silver, error), nullptr) << c.gold;
    EXPECT_EQ(error, c.error) << c.gold << " / " << c.silver;
  }
  // Escapes in keys and values are read (and copied out of the source text).
  std::string error;
  auto lex = Lexicon::create(false, R"({"caf\u00e9": "kæf\u02c8A", "q\"": "kju"})", "{}", error);
  ASSERT_TRUE(lex) << error;
  EXPECT_EQ(lex->gold().find("café")->text, "kæfˈA");
  EXPECT_EQ(lex->gold().find("q\"")->text, "kju");

  // Any layout of white space reads as the generated one does, tagged entries and null included.
  lex = Lexicon::create(false, "\r\n{\"ab\":\"x\",\t\"Cd\" : {\"NOUN\":null ,\"DEFAULT\":\"y\"}}\n ",
                        "{ }", error);
  ASSERT_TRUE(lex) << error;
  EXPECT_EQ(lex->gold().find("Ab")->text, "x");
  const TaggedEntry* tagged = lex->gold().find("cd")->tagged;
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(tagged->readings, (std::vector<std::pair<std::string_view, std::optional<std::string_view>>>{
                                  {"NOUN", std::nullopt}, {"DEFAULT", "y"}}));
}

}  // namespace
}  // namespace lisporo

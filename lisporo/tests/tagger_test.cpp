// The perceptron tagger on small hand-made tables.
#include <gtest/gtest.h>

#include "lisporo/tests/test_support.h"

namespace lisporo {
namespace {

// EXPECT_TRUE records a failed create with its message and carries on, so the result can be null;
// a test that must stop there asserts on it before use.
std::unique_ptr<PerceptronTagger> make(const char* weights, const char* classes, const char* tags) {
  std::string error;
  auto t = PerceptronTagger::create(weights, classes, tags, error);
  EXPECT_TRUE(t) << error;
  return t;
}

// Keeps the tags in word order and drops the scores, for tests where only the winning class
// matters.
std::vector<std::string> tags_of(const PerceptronTagger& t, std::vector<std::string_view> words) {
  std::vector<std::string> out;
  for (const Tag& tag : t.tag(words)) out.push_back(tag.tag);
  return out;
}

TEST(Tagger, Normalisation) {
  // A sign counts as one of the four characters of a year: "+123" becomes !YEAR while "+12" stays
  // as written. A leading digit is enough for !DIGITS, even in "199a", and a leading hyphen does
  // not make a word !HYPHEN, as "-5" and "--" show.
  const std::pair<const char*, const char*> cases[] = {
      {"1990", "!YEAR"},   {"12", "!DIGITS"},     {"3.14", "!DIGITS"}, {"+123", "!YEAR"},
      {"-5", "-5"},        {"well-known", "!HYPHEN"}, {"--", "--"},    {"12345", "!DIGITS"},
      {"The", "The"},      {"+12", "+12"},        {"199a", "!DIGITS"}};
  for (const auto& [word, want] : cases) EXPECT_EQ(PerceptronTagger::normalize(word), want) << word;
}

TEST(Tagger, FeaturesOfASingleWord) {
  // Two start markers stand before the words and two end markers after them, so word 0 sits at
  // context[2] and its neighbours from i-2 to i+2 exist even in a one-word sentence.
  std::vector<std::string_view> context = {"-START-", "-START2-", "Running", "-END-", "-END2-"};
  auto f = PerceptronTagger::features("Running", 0, context, "-START-", "-START2-");
  // The vectors are compared whole, so the order of the features counts too. The previous tag is
  // -START- but the previous word is -START2-: tags come from the last two arguments, words from
  // context[1] and context[0].
  std::vector<std::string> want = {
      "bias", "i suffix ing", "i pref1 R", "i-1 tag -START-", "i-2 tag -START2-",
      "i tag+i-2 tag -START- -START2-", "i word Running", "i-1 tag+i word -START- Running",
      "i-1 word -START2-", "i-2 word -START-", "i+1 word -END-", "i+2 word -END2-",
      "i+1 suffix ND-", "i-1 suffix T2-"};
  EXPECT_EQ(f, want);
  // Suffixes count characters, not bytes; the word's own features use it as written.
  std::vector<std::string_view> c2 = {"-START-", "-START2-", "!YEAR", "café", "-END-", "-END2-"};
  auto g = PerceptronTagger::features("1990", 0, c2, "-START-", "-START2-");
  EXPECT_EQ(g[1], "i suffix 990");
  EXPECT_EQ(g[6], "i word !YEAR");
  // "café" is five bytes long and its last three characters take four of them; a cut at three
  // bytes would give "fé".
  EXPECT_EQ(g[12], "i+1 suffix afé");
}

TEST(Tagger, DictionaryAnswersFirstAndTheWeightsDecideTheRest) {
  auto t = make(lisporo::testing::kWeights, lisporo::testing::kClasses, lisporo::testing::kTags);
  EXPECT_TRUE(t->tag({}).empty());
  // The tag dictionary holds "Until" but not "until", so the first is answered with score 1.0 and
  // the second is scored. The dictionary's TO still feeds the next word: "run" gets VB 3.0 against
  // NN 1.0. "running" gets VBG 2.0 from its suffix against the same bias.
  auto r = t->tag({"Until", "until", "to", "run", "running"});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].tag, "IN");
  EXPECT_EQ(r[0].score, 1.0f);
  EXPECT_EQ(r[1].tag, "NN");  // scored: the bias weight
  EXPECT_EQ(r[1].score, 1.0f);
  EXPECT_EQ(r[2].tag, "TO");
  EXPECT_EQ(r[3].tag, "VB");  // "i-1 tag TO" outweighs the bias
  EXPECT_EQ(r[3].score, 3.0f);
  EXPECT_EQ(r[4].tag, "VBG");
  EXPECT_EQ(r[4].word, "running");
}

TEST(Tagger, TiesGoToTheLaterClass) {
  const char* classes = "NN\nVB\n``";
  // No weights at all: every class scores 0.0 and the last one wins.
  auto none = make("{}", classes, "{}");
  EXPECT_EQ(tags_of(*none, {"x"}), std::vector<std::string>{"``"});
  // NN and VB both reach 1.5 while the last class stays at 0.0, so VB wins as the later of the two
  // that tie, not as the end of the list.
  auto tie = make(R"({"bias": {"NN": 1.5, "VB": 1.5}})", classes, "{}");
  EXPECT_EQ(tags_of(*tie, {"x"}), std::vector<std::string>{"VB"});
  // Weights of classes outside the list never win.
  auto other = make(R"({"bias": {"XX": 9.0, "NN": 0.5}})", classes, "{}");
  EXPECT_EQ(tags_of(*other, {"x"}), std::vector<std::string>{"NN"});
}

TEST(Tagger, WordsKeepTheirCase) {
  const char* classes = "NN\nDT\nJJ";
  // With an empty tag dictionary the weights alone decide. "cat" has no weight of its own and
  // becomes NN only through the DT just given to "The", so this also checks that a scored tag is
  // passed on to the next word.
  auto t = make(R"({"i word The": {"DT": 1.0}, "i word the": {"JJ": 1.0},
                   "i-1 tag DT": {"NN": 2.0}})", classes, "{}");
  EXPECT_EQ(tags_of(*t, {"The", "cat"}), (std::vector<std::string>{"DT", "NN"}));
  EXPECT_EQ(tags_of(*t, {"the"}), std::vector<std::string>{"JJ"});
}

TEST(Tagger, ClassListLinesAreTrimmed) {
  // The spaces and the carriage return must go, and the final newline must not add an empty third
  // class.
  auto t = make("{}", " NN \r\nVB\n", "{}");
  EXPECT_EQ(t->model().classes(), (std::vector<std::string_view>{"NN", "VB"}));
}

// Weights are the floats nearest the decimal written, however it is written.
TEST(Tagger, WeightsReadAsWritten) {
  const std::pair<const char*, float> cases[] = {
      {"-0.816", -0.816f},  {"34.39", 34.39f},          {"-18.876", -18.876f},
      {"0", 0.0f},          {"-0", -0.0f},              {"7", 7.0f},
      {"0.1", 0.1f},        {"1e1", 10.0f},             {"-2.5E-1", -0.25f},
      {"123456789012.345", 123456789012.345f},          {"0.30000000000000004", 0.3f},
      {"12345678901234567890", 12345678901234567890.0f}};
  for (const auto& [text, want] : cases) {
    const std::string weights = std::string(R"({"bias": {"VB": )") + text + "}}";
    auto t = make(weights.c_str(), "NN\nVB", "{}");
    ASSERT_TRUE(t) << text;
    // Starting from zero, the scores hold the feature's own weights afterwards; index 1 is VB, the
    // second line of the class list.
    std::vector<float> scores(2, 0.0f);
    t->model().add_feature("bias", scores);
    EXPECT_EQ(scores[1], want) << text;
  }
}

// A large weights text is read in two halves at once, cut after a member near its middle; it reads
// as it would whole wherever the cut falls, also when a key full of "}," is what lies there.
TEST(Tagger, WeightsReadTheSameWhereverTheTextIsCut) {
  // Writes the members for from up to but not including to, each with a trailing comma, so another
  // member must follow. Two-digit numbers keep the members equally long, at 31 characters.
  auto features = [](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i)
      s += "\"f" + std::to_string(i) + "\": {\"NN\": " + std::to_string(i) + ", \"VB\": -1.5}, ";
    return s;
  };
  std::string braces = "i word ";
  for (int i = 0; i < 100; ++i) braces += "},";
  struct Case {
    std::string middle, last;  // between the two runs of features, and the final member
    std::map<std::string, std::vector<float>> want;
  };
  // Weights are listed in class order, NN then VB, with 0 for a class the member leaves out. In
  // the last case the second "f10" replaces the first outright: its NN weight of 10 is gone, not
  // merged.
  const Case cases[] = {
      {"", R"("bias": {"NN": 0.5})", {{"f10", {10, -1.5}}, {"f27", {27, -1.5}}, {"bias", {0.5, 0}}}},
      {"\"" + braces + "\": {\"VB\": 2}, ", R"("bias": {})",
       {{braces, {0, 2}}, {"f17", {17, -1.5}}, {"f20", {20, -1.5}}}},
      // Written again after the cut: the later weights stand.
      {"", R"("f10": {"VB": 4})", {{"f10", {0, 4}}, {"f11", {11, -1.5}}}},
  };
  for (const Case& c : cases) {
    const std::string text = "{" + features(10, 18) + c.middle + features(20, 28) + c.last + "}";
    if (!c.middle.empty()) {
      // Makes sure the key really spans the middle. The text is 730 characters long, so its middle
      // is 365, and the key runs from 250 to 457; changing the length of either run of features
      // can break this.
      ASSERT_LT(text.find(braces), text.size() / 2);
      ASSERT_GT(text.find(braces) + braces.size(), text.size() / 2);
    }
    auto t = make(text.c_str(), "NN\nVB", "{}");
    ASSERT_TRUE(t) << text;
    // The case's own expectations go in first and emplace leaves an existing key alone, so "f10"
    // keeps {0, 4} in the last case while the other features get their generated weights.
    std::map<std::string, std::vector<float>> want = c.want;
    for (int i : {10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27})
      want.emplace("f" + std::to_string(i), std::vector<float>{float(i), -1.5f});
    for (const auto& [f, weights] : want) {
      std::vector<float> scores(2, 0.0f);
      t->model().add_feature(f, scores);
      EXPECT_EQ(scores, weights) << f << " of " << text;
    }
  }
  // A fault on either side of the cut stops construction.
  std::string error;
  // The faults are a number with a leading zero near the middle, the same in the last member, and
  // a comma with no member after it.
  for (const std::string& text : {"{" + features(10, 18) + R"("bad": {"NN": 01}, )" + features(20, 28) +
                                      R"("bias": {}})",
                                  "{" + features(10, 28) + R"("bad": {"NN": 01}})",
                                  "{" + features(10, 28) + R"("bad": {"NN": 1},})"}) {
    EXPECT_FALSE(PerceptronTagger::create(text, "NN\nVB", "{}", error)) << text;
    EXPECT_EQ(error, "Failed to parse weights.json");
  }
}

TEST(Tagger, TablesThatDoNotParseStopConstruction) {
  std::string error;
  // None of these is a number in JSON's grammar, though some C parsing functions would take "+1",
  // ".5" or "0x10", or read the front of "1.5.2".
  for (const char* number : {"01", "1.", ".5", "+1", "-", "1e", "0x10", "1.5.2"}) {
    EXPECT_FALSE(PerceptronTagger::create(std::string(R"({"bias": {"NN": )") + number + "}}",
                                          "NN", "{}", error))
        << number;
    EXPECT_EQ(error, "Failed to parse weights.json") << number;
  }
  // Tags must be strings, and below, weights must be numbers and a feature's value an object. The
  // error string still holds the weights message here, so this check also shows that create
  // replaces an old message.
  EXPECT_FALSE(PerceptronTagger::create("{}", "NN", "{\"a\": 1}", error));
  EXPECT_EQ(error, "Failed to parse tags.json");
  EXPECT_FALSE(PerceptronTagger::create(R"({"bias": {"NN": "x"}})", "NN", "{}", error));
  EXPECT_EQ(error, "Failed to parse weights.json");
  EXPECT_FALSE(PerceptronTagger::create(R"({"bias": 1})", "NN", "{}", error));
  EXPECT_EQ(error, "Failed to parse weights.json");
}

}  // namespace
}  // namespace lisporo

// The tokenizer.json subset: token table, id lookup and decoding through the decoder chain.
#include "corvane/tokenizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using json = nlohmann::json;

// Builds a minimal tokenizer.json in which a piece's id is its position in the list. A null
// decoder counts as no decoder in from_json.
json unigram(std::vector<std::string> pieces, json decoder = nullptr, json added = json::array()) {
  json vocab = json::array();
  // vocab is already an array, so the braces append the pair [piece, -1.0] as a nested array.
  for (auto& p : pieces) vocab.push_back({p, -1.0});
  return {{"model", {{"type", "Unigram"}, {"vocab", vocab}}},
          {"added_tokens", added},
          {"decoder", decoder}};
}

// Goes through the JSON text, so the tests exercise the same parser as from_file. Tokenizer
// declares move operations and therefore cannot be copied, so it is moved out of the result.
Tokenizer load(const json& j) {
  auto t = Tokenizer::from_json(j.dump());
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().to_string());
  return std::move(*t);
}

// A failed decode is recorded without ending the test and yields an empty string.
std::string decode(const Tokenizer& t, std::vector<uint32_t> ids, bool skip = true) {
  auto s = t.decode(ids, skip);
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : "";
}

TEST(Tokenizer, TableSizeAndLookupIncludeAddedTokens) {
  const json added = {{{"id", 3}, {"content", "<EOU>"}, {"special", true}},
                      {{"id", 4}, {"content", "<EOB>"}, {"special", true}},
                      {{"id", 5}, {"content", "hi"}, {"special", false}},
                      {{"id", 0}, {"content", "<unk>"}, {"special", true}}};
  // Three model pieces and four added tokens share one text, "<unk>", which gives 3 + 4 - 1 = 6
  // entries.
  Tokenizer t = load(unigram({"<unk>", "\u2581a", "b"}, nullptr, added));
  EXPECT_EQ(t.vocab_size_with_added(), 6u);  // "<unk>" counts once
  EXPECT_EQ(t.token_to_id("<EOU>"), 3u);
  EXPECT_EQ(t.token_to_id("b"), 2u);
  EXPECT_EQ(t.token_to_id("missing"), std::nullopt);
  // Without a decoder the pieces are joined by spaces, markers kept; specials are skipped on
  // request, unknown ids always.
  EXPECT_EQ(decode(t, {1, 2, 3, 5, 99}), "\u2581a b hi");
  // With skipping off, the special id 3 keeps its text and is joined like an ordinary piece.
  EXPECT_EQ(decode(t, {1, 3}, false), "\u2581a <EOU>");
  EXPECT_EQ(decode(t, {3}), "");

  // A map vocabulary (BPE-style) works the same; added tokens win over the model's own entry.
  json bpe = {
      {"model", {{"type", "BPE"}, {"vocab", {{"x", 0}, {"<EOU>", 1}}}, {"merges", json::array()}}},
      {"added_tokens", {{{"id", 7}, {"content", "<EOU>"}, {"special", true}}}}};
  // Ids 0, 1 and 7 are in use but only two distinct texts, so the expected size of 2 counts texts,
  // not ids.
  Tokenizer b = load(bpe);
  EXPECT_EQ(b.token_to_id("<EOU>"), 7u);
  EXPECT_EQ(b.vocab_size_with_added(), 2u);
}

TEST(Tokenizer, DecoderChains) {
  // Ids 3, 4 and 5 spell E2 82 AC, the UTF-8 form of the euro sign. Id 6 is FF, a byte that valid
  // UTF-8 never contains.
  const std::vector<std::string> pieces = {"\u2581hello", "\u2581wor", "ld",     "<0xE2>",
                                           "<0x82>",      "<0xAC>",    "<0xFF>", "__x__"};
  const json metaspace = {
      {"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}};
  const struct {
    const char* name;
    json decoder;
    std::vector<uint32_t> ids;
    const char* text;
  } cases[] = {
      {"metaspace", metaspace, {0, 1, 2}, "hello world"},
      {"metaspace, one id", metaspace, {1}, "wor"},
      {"metaspace, never",
       {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "never"}},
       {0},
       " hello"},
      {"metaspace, legacy",
       {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", false}},
       {0},
       " hello"},
      {"byte fallback", {{"type", "ByteFallback"}}, {0, 3, 4, 5}, "\u2581hello\u20ac"},
      {"invalid bytes", {{"type", "ByteFallback"}}, {6, 3}, "\ufffd\ufffd"},
      {"sequence",
       {{"type", "Sequence"},
        {"decoders",
         {{{"type", "Replace"}, {"pattern", {{"String", "\u2581"}}}, {"content", " "}},
          {{"type", "ByteFallback"}},
          {{"type", "Fuse"}},
          {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}}}},
       {0, 1, 2, 3, 4, 5},
       "hello world\u20ac"},
      {"regex replace",
       {{"type", "Replace"}, {"pattern", {{"Regex", "_+"}}}, {"content", "-"}},
       {7},
       "-x-"},
  };
  for (const auto& c : cases) {
    Tokenizer t = load(unigram(pieces, c.decoder));
    EXPECT_EQ(decode(t, c.ids), c.text) << c.name;
  }
}

// The messages are compared in full, so rewording an error in from_json or parse_decoder means
// changing this table. The last two cases carry a valid vocabulary so that parsing gets past it to
// the decoder and the added tokens.
TEST(Tokenizer, UnusableFilesAreRefused) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "Tokenizer error: not a JSON object"},
      {"{}", "Tokenizer error: no model vocabulary"},
      {R"({"model": {"vocab": 3}})",
       "Tokenizer error: model vocabulary is neither a list nor a map"},
      {R"({"model": {"vocab": [["a", 0]]}, "decoder": {"type": "Wavelet"}})",
       "Tokenizer error: unsupported decoder type 'Wavelet'"},
      {R"({"model": {"vocab": [["a", 0]]}, "added_tokens": [{"content": "x"}]})",
       "Tokenizer error: added token without an id and content"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.text);
    // ASSERT ends the test here on an unexpected success, so error() is read only from a failed
    // result.
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().to_string(), c.error);
  }
  EXPECT_FALSE(Tokenizer::from_file("/nonexistent/tokenizer.json").ok());
}

}  // namespace
}  // namespace corvane

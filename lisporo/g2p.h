// The engine's parts and how they are put together; tests build engines from small inline
// tables and a fake fallback through `build_g2p`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lisporo/fallback.h"
#include "lisporo/languages.h"
#include "lisporo/lexicon.h"
#include "lisporo/lisporo.h"
#include "lisporo/tagger.h"
#include "lisporo/token.h"

namespace lisporo {

// The texts one engine is built from: the variety's gold and silver dictionaries and the tagger's
// weights, class list and tag dictionary.
struct G2PData {
  std::string_view gold;
  std::string_view silver;
  std::string_view weights;
  std::string_view classes;
  std::string_view tags;
};

// The embedded data of a variety.
G2PData embedded_data(bool british);

// Words longer than this many bytes are not handed to espeak-ng: no English word comes near it,
// and espeak-ng needs about 4 ms per kilobyte, so a megabyte without a space would block for
// seconds. They get the unknown-word marker.
inline constexpr size_t kMaxFallbackBytes = 1024;

struct G2P::Impl {
  bool british = false;
  std::vector<std::string> owned;  // copies of the texts the tables view, when not embedded
  std::unique_ptr<Lexicon> lexicon;
  TokenPattern token_pattern;
  std::unique_ptr<PerceptronTagger> tagger;
  std::unique_ptr<LanguageRules> rules;
  std::unique_ptr<Fallback> fallback;
  std::string unresolved_marker = "❓";

  Result<G2POutput, G2PError> run(std::string_view text) const;
  std::vector<MToken> tokenize(std::string_view text) const;

  // The steps of run: the tokens' tags, then each word's phonemes from the first stage that reads
  // it (the dictionaries; a compound or number read as its parts or words; the suffix rules;
  // espeak-ng, accent folding or a lone character).
  void tag(std::vector<MToken>& tokens, std::string_view text) const;
  Result<std::string, G2PError> read_word(std::string_view word, std::string_view tag,
                                          const NextTokenContext& ctx) const;
  // None when the word is neither hyphenated nor a number spelt otherwise.
  Result<std::optional<std::string>, G2PError> read_compound_or_number(std::string_view word) const;
  Result<std::string, G2PError> read_unknown(std::string_view word) const;
};

// Builds an engine. With `copy`, the texts are copied first (they need not outlive the engine);
// otherwise they must (the embedded data does).
Result<G2P, std::string> build_g2p(bool british, const G2PData& data,
                                   std::unique_ptr<Fallback> fallback, bool copy = true);

}  // namespace lisporo

/*
 * Turns text into phonemes. run() makes the text valid UTF-8, splits it into tokens, tags them and
 * reads them from last to first. read_word tries the lexicon, then compounds and numbers, then the
 * suffix rules, and last read_unknown with the fallback; compound parts, spelled-out numbers and
 * accent-folded characters go through run() again as simpler text. build_g2p puts the tables and
 * helpers together, reading the tagger's tables on a second thread.
 */
#include "lisporo/g2p.h"

#include <fmt/format.h>

#include <thread>

#include "lisporo/log.h"
#include "lisporo/numbers.h"
#include "lisporo/text.h"

namespace lisporo {
namespace {

constexpr std::string_view kTarget = "lisporo::g2p";

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Stress asked for by the word's capitals: none for a lower-case word, 2.0 for an all-capital
// word, 0.5 for one with some capitals.
Stress case_stress(std::string_view word) {
  if (text::is_lower(word)) return std::nullopt;
  return text::is_upper(word) ? 2.0 : 0.5;
}

// What the next token's text tells about this one: whether it begins with a vowel letter, and
// whether it is "to".
void look_ahead(std::string_view next, NextTokenContext& ctx) {
  // With no text, or a first character that is neither one of the five vowel letters nor
  // alphabetic, next_vowel keeps the value it had.
  if (next.empty()) return;
  std::string_view first = text::first_char(next);
  size_t i = 0;
  char32_t c = text::next(first, i);
  std::string lower = text::lower(first);
  char l = lower.empty() ? '\0' : lower.front();
  if (l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u') {
    ctx.next_vowel = true;
  } else if (text::is_alphabetic(c)) {
    ctx.next_vowel = false;
  }
  // The length test in bytes spares lowering longer words; "To" and "TO" match as well.
  if (next.size() == 2 && text::lower(next) == "to") ctx.next_is_to = true;
}

// The first vowel or consonant of a token's phonemes decides the previous token's next_vowel.
void look_back(std::string_view phonemes, NextTokenContext& prev) {
  // Characters in neither set are passed over, and phonemes without a vowel or consonant leave
  // prev as it was.
  for (size_t i = 0; i < phonemes.size();) {
    char32_t c = text::next(phonemes, i);
    if (text::contains(kVowels, c)) {
      prev.next_vowel = true;
      return;
    }
    if (text::contains(kConsonants, c)) {
      prev.next_vowel = false;
      return;
    }
  }
}

}  // namespace

std::vector<MToken> G2P::Impl::tokenize(std::string_view text) const {
  if (text::is_valid(text)) return token_pattern.tokenize(text);
  return token_pattern.tokenize(text::sanitize(text));
}

void G2P::Impl::tag(std::vector<MToken>& tokens, std::string_view text) const {
  std::vector<std::string_view> words;
  words.reserve(tokens.size());
  // These are views of the tokens' own text, so the tokens must stay in place until the tagger is
  // done.
  for (const MToken& t : tokens) words.push_back(t.text);
  std::vector<Tag> tags = tagger->tag(words);
  // Stops at the shorter of the two lists; a token without a matching tag keeps the one it had.
  for (size_t i = 0; i < tokens.size() && i < tags.size(); ++i) tokens[i].tag = std::move(tags[i].tag);

  if (log::enabled(LogLevel::Debug)) {
    log::write(LogLevel::Debug, kTarget,
               fmt::format("g2p '{}' -> {} tokens, {} tags", text, tokens.size(), tags.size()));
    for (size_t i = 0; i < tokens.size(); ++i) {
      log::write(LogLevel::Debug, kTarget, fmt::format("token[{}]: '{}'", i, tokens[i].text));
    }
  }
}

// Has three outcomes: an error from an inner run(), a reading, or an empty optional when the word
// is neither a compound nor a number and the caller should go on to the next source.
Result<std::optional<std::string>, G2PError> G2P::Impl::read_compound_or_number(
    std::string_view word) const {
  // "well-known" is read as "well" and "known", joined by a space. Each piece is run alone,
  // without its neighbours as context, and holds no hyphen, so this branch is not entered again
  // for it. A lone "-" is left to the later steps.
  if (word.find('-') != std::string_view::npos && word.size() > 1) {
    std::string joined;
    bool first = true;
    for (size_t at = 0; at <= word.size();) {
      size_t dash = word.find('-', at);
      if (dash == std::string_view::npos) dash = word.size();
      std::string_view piece = word.substr(at, dash - at);
      at = dash + 1;
      if (piece.empty()) continue;
      auto r = run(piece);
      if (!r) return r.error();
      if (!first) joined += ' ';
      joined += r->phonemes;
      first = false;
    }
    return std::optional<std::string>(std::move(joined));
  }
  std::string digits;
  for (char c : word) {
    if (c != ',') digits += c;
  }
  // Commas are dropped first, so "1,234" is parsed as 1234 and its words are then run as ordinary
  // text.
  if (std::optional<int64_t> n = parse_integer(digits)) {
    std::string spoken = number_words(*n);
    // If the spelled form equalled the word, running it would come back here without end.
    if (spoken != word) {
      auto r = run(spoken);
      if (!r) return r.error();
      return std::optional<std::string>(std::move(r->phonemes));
    }
  }
  return std::optional<std::string>();
}

// Length is counted in characters, not bytes: a single accented letter takes the one-character
// path, and only longer words reach the fallback.
Result<std::string, G2PError> G2P::Impl::read_unknown(std::string_view word) const {
  const size_t chars = text::char_count(word);
  if (chars > 1) {
    // The limit is in bytes; a longer word gets the marker without a call to the fallback.
    if (word.size() > kMaxFallbackBytes || !fallback->available()) return unresolved_marker;
    // With espeak-ng, the first such call is what runs its setup, so available() can turn false
    // here after passing the test above.
    FallbackResult r = fallback->phonemize(word);
    if (r) return std::move(*r);
    // espeak-ng failed to set up: the fallback is off (warned once), not an error.
    if (!fallback->available()) return unresolved_marker;
    log::write(LogLevel::Error, kTarget,
               fmt::format("fallback error for '{}': {}", word, r.error().display()));
    return G2PError(r.error());
  }
  std::string folded = fold_accents(word);
  // Only a character that folding changed is run again; the same one would recurse without end.
  if (folded != word) {
    auto r = run(folded);
    if (!r) return r.error();
    return std::move(r->phonemes);
  }
  size_t at = 0;
  char32_t c = chars == 1 ? text::next(word, at) : 0;
  // ASCII punctuation and the ellipsis character read as a space. An empty word has a count of 0
  // and gets the marker.
  bool pause = chars == 1 && (is_ascii_punctuation(c) || c == U'\u2026');
  return pause ? std::string(" ") : unresolved_marker;
}

Result<std::string, G2PError> G2P::Impl::read_word(std::string_view word, std::string_view tag,
                                                   const NextTokenContext& ctx) const {
  if (Lookup r = lexicon->get_word(word, tag, case_stress(word), ctx)) return std::move(r->phonemes);
  auto spelled = read_compound_or_number(word);
  if (!spelled) return spelled.error();
  // The outer Result was checked above; the inner optional tells whether there is a reading. An
  // engaged but empty text still counts as one.
  if (*spelled) return std::move(**spelled);
  if (auto ruled = rules->apply_rules(word, tag, *lexicon)) return std::move(*ruled);
  return read_unknown(word);
}

Result<G2POutput, G2PError> G2P::Impl::run(std::string_view input) const {
  // Invalid UTF-8 becomes U+FFFD first, so every later step sees valid text.
  std::string sanitized;
  // `text` may view `sanitized`, which is therefore declared outside the branch that fills it.
  std::string_view text = input;
  if (!text::is_valid(input)) {
    sanitized = text::sanitize(input);
    text = sanitized;
  }
  G2POutput out;
  out.tokens = token_pattern.tokenize(text);
  std::vector<MToken>& tokens = out.tokens;
  tag(tokens, text);

  // From the last token to the first: a token's reading depends on the one after it.
  std::vector<NextTokenContext> contexts(tokens.size());
  // The test comes before the decrement, so the unsigned index does not wrap: three tokens give 2,
  // 1, 0, and no tokens give no pass.
  for (size_t i = tokens.size(); i-- > 0;) {
    MToken& token = tokens[i];
    if (i + 1 < tokens.size()) look_ahead(tokens[i + 1].text, contexts[i]);
    // A token that already has phonemes keeps them, but they still inform the token before it.
    if (!token.phonemes) {
      auto read = read_word(token.text, token.tag, contexts[i]);
      if (!read) return read.error();
      token.phonemes = std::move(*read);
    }
    if (i > 0 && !token.phonemes->empty()) look_back(*token.phonemes, contexts[i - 1]);
  }

  for (const MToken& t : tokens) {
    out.phonemes += t.phonemes ? *t.phonemes : unresolved_marker;
    out.phonemes += t.whitespace;
  }
  return out;
}

// Without `copy`, the texts behind `data` must outlive the result, because the tables may hold
// views into them.
Result<G2P, std::string> build_g2p(bool british, const G2PData& data,
                                   std::unique_ptr<Fallback> fallback, bool copy) {
  auto impl = std::make_unique<G2P::Impl>();
  impl->british = british;
  G2PData texts = data;
  if (copy) {
    // The copies live in the heap-allocated Impl, so views into them stay valid when the G2P is
    // moved.
    impl->owned = {std::string(data.gold), std::string(data.silver), std::string(data.weights),
                   std::string(data.classes), std::string(data.tags)};
    texts = G2PData{impl->owned[0], impl->owned[1], impl->owned[2], impl->owned[3], impl->owned[4]};
  }
  // Checked before the thread starts, as returning past an unjoined std::thread would end the
  // program.
  if (!impl->token_pattern.ok()) return impl->token_pattern.error();
  // The tagger's tables are read on a thread of their own while the dictionaries are read.
  std::string tagger_error;
  // The two loaders write different members and separate error strings, so they need no lock.
  std::thread tagger([&] {
    impl->tagger = PerceptronTagger::create(texts.weights, texts.classes, texts.tags, tagger_error);
  });
  std::string error;
  impl->lexicon = Lexicon::create(british, texts.gold, texts.silver, error);
  // The join must come before the tagger or its error is read and before either return. If both
  // loads fail, the lexicon's error is the one returned.
  tagger.join();
  if (!impl->lexicon) return error;
  if (!impl->tagger) return tagger_error;
  impl->rules = std::make_unique<English>();
  impl->fallback = std::move(fallback);
  return G2P(std::move(impl));
}

Result<G2P, std::string> G2P::create(bool british) {
  // No copy is needed, since the embedded tables last as long as the program.
  return build_g2p(british, embedded_data(british), std::make_unique<EspeakFallback>(british),
                   /*copy=*/false);
}

G2P::G2P(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
G2P::G2P(G2P&&) noexcept = default;
G2P& G2P::operator=(G2P&&) noexcept = default;
// Defaulted here, where Impl is a complete type, as unique_ptr needs to delete it.
G2P::~G2P() = default;

// Like the other calls that use impl_, this must not be made on a moved-from G2P, whose pointer is
// null.
bool G2P::british() const { return impl_->british; }
// Returns the text unchanged; g2p() passes its input through here, while tokenize() and the inner
// run() calls do not.
std::string G2P::preprocess(std::string_view text) const { return std::string(text); }
std::vector<MToken> G2P::tokenize(std::string_view text) const { return impl_->tokenize(text); }
Result<G2POutput, G2PError> G2P::g2p(std::string_view text) const {
  return impl_->run(preprocess(text));
}

}  // namespace lisporo

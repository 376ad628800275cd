/*
 * Builds the fallback's error values and renders them as text. The word and the detail text are
 * stored apart and picked by kind: display() puts them into a sentence as they are, while debug()
 * sends them through debug_quote so that quotes and control characters come out escaped.
 */
#include "lisporo/fallback.h"
#include "lisporo/lisporo.h"

namespace lisporo {

FallbackError FallbackError::no_phonemes(std::string word) {
  return FallbackError(Kind::NoPhonemes, std::move(word), "");
}
FallbackError FallbackError::espeak(std::string word, std::string error) {
  return FallbackError(Kind::Espeak, std::move(word), std::move(error));
}
// No word belongs to a poisoned lock, so the word stays empty.
FallbackError FallbackError::mutex_poisoned(std::string text) {
  return FallbackError(Kind::MutexPoisoned, "", std::move(text));
}

std::string FallbackError::display() const {
  switch (kind_) {
    case Kind::NoPhonemes: return "no phonemes matched for '" + word_ + "'";
    case Kind::Espeak: return "espeak error for '" + word_ + "': " + detail_;
    case Kind::MutexPoisoned: return "mutex poisoned: " + detail_;
  }
  return {};
}

std::string FallbackError::debug() const {
  switch (kind_) {
    case Kind::NoPhonemes: return "NoPhonemes { word: " + debug_quote(word_) + " }";
    case Kind::Espeak:
      return "Espeak { word: " + debug_quote(word_) + ", error: " + debug_quote(detail_) + " }";
    case Kind::MutexPoisoned: return "MutexPoisoned(" + debug_quote(detail_) + ")";
  }
  return {};
}

}  // namespace lisporo

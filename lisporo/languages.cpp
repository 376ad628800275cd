/*
 * Tries the -s, -ed and -ing rules in that order and hands back the phonemes of the first that
 * answers, without its rank; nullopt means none of the three did.
 */
#include "lisporo/languages.h"

#include "lisporo/lexicon.h"

namespace lisporo {

std::optional<std::string> English::apply_rules(std::string_view word, std::string_view tag,
                                                 const Lexicon& lexicon) const {
  if (Lookup r = lexicon.stem_s(word, tag, std::nullopt, nullptr)) return std::move(r->phonemes);
  if (Lookup r = lexicon.stem_ed(word, tag, std::nullopt, nullptr)) return std::move(r->phonemes);
  if (Lookup r = lexicon.stem_ing(word, tag, std::nullopt, nullptr)) return std::move(r->phonemes);
  return std::nullopt;
}

}  // namespace lisporo

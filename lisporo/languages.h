// The rules stage of the pipeline: reading an unknown word as a known stem plus a suffix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lisporo {

class Lexicon;

class LanguageRules {
 public:
  virtual ~LanguageRules() = default;
  virtual std::optional<std::string> apply_rules(std::string_view word, std::string_view tag,
                                                 const Lexicon& lexicon) const = 0;
};

// English: the -s, -ed and -ing rules of the lexicon, without stress or context.
class English : public LanguageRules {
 public:
  std::optional<std::string> apply_rules(std::string_view word, std::string_view tag,
                                         const Lexicon& lexicon) const override;
};

}  // namespace lisporo

// The pronouncing dictionaries of one English variety and the rules around them: function words
// and symbols, case folding, readings by part of speech, the next token's context, spelling out
// capitalised abbreviations, stress, and the -s/-ed/-ing suffix rules.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lisporo/flat_map.h"

namespace lisporo {

// Phoneme characters the rules look at.
inline constexpr std::u32string_view kVowels = U"AIOQWYaiuæɑɒɔəɛɜɪʊʌᵻ";
inline constexpr std::u32string_view kConsonants = U"bdfhjklmnpstvwzðŋɡɹɾʃʒʤʧθ";
// An American "t" after one of these becomes a flap before -ed and -ing.
inline constexpr std::u32string_view kFlapVowels = U"AIOWYiuæɑəɛɪɹʊʌ";
inline constexpr std::string_view kPrimary = "ˈ";
inline constexpr std::string_view kSecondary = "ˌ";

// What the pipeline knows about the token after this one.
struct NextTokenContext {
  bool next_is_to = false;
  std::optional<bool> next_vowel;  // absent while undecided
};

// Readings by part of speech; a reading of nullopt is JSON null (no reading).
struct TaggedEntry {
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> readings;
  // The reading stored under `key`; nullopt when the key is missing or null.
  std::optional<std::string_view> get(std::string_view key) const;
  bool has(std::string_view key) const;
};

// A dictionary value: one reading for every use, or readings by part of speech.
struct PhonemeEntry {
  std::string_view text;
  const TaggedEntry* tagged = nullptr;
};

using Dictionary = FlatMap<PhonemeEntry>;

struct Reading {
  std::string phonemes;
  int rank;  // 4 gold and fixed readings, 3 silver and spelled-out words
};
using Lookup = std::optional<Reading>;
using Stress = std::optional<double>;

class Lexicon {
 public:
  // Parses and grows both dictionaries; the texts must outlive the lexicon. On failure returns
  // nullptr and sets `error` ("Failed to parse us_gold.json", ...).
  static std::unique_ptr<Lexicon> create(bool british, std::string_view gold_json,
                                         std::string_view silver_json, std::string& error);

  // Adds the capitalised form of every lower-case key and the lower-case form of every
  // capitalised key (keys of two bytes or more); an addition replaces an entry of that key.
  static void grow_dictionary(Dictionary& map, Arena& arena);

  Lookup get_word(std::string_view word, std::string_view tag, Stress stress,
                  const NextTokenContext& ctx) const;
  Lookup lookup(std::string_view word, std::string_view tag, Stress stress,
                const NextTokenContext* ctx) const;
  bool is_known(std::string_view word) const;
  Lookup get_special_case(std::string_view word, std::string_view tag, Stress stress,
                          const NextTokenContext& ctx) const;
  Lookup get_nnp(std::string_view word) const;
  static std::optional<std::string_view> resolve_phonemes(const PhonemeEntry& entry,
                                                          std::string_view tag,
                                                          const NextTokenContext* ctx);
  static std::string_view get_parent_tag(std::string_view tag);

  // Stress and suffix rules.
  static std::string apply_stress(std::string_view phonemes, Stress stress);
  static std::string restress(std::string_view phonemes);
  Lookup stem_s(std::string_view word, std::string_view tag, Stress stress,
                const NextTokenContext* ctx) const;
  Lookup stem_ed(std::string_view word, std::string_view tag, Stress stress,
                 const NextTokenContext* ctx) const;
  Lookup stem_ing(std::string_view word, std::string_view tag, Stress stress,
                  const NextTokenContext* ctx) const;
  std::string append_s(std::string_view p) const;
  std::string append_ed(std::string_view p) const;
  std::optional<std::string> append_ing(std::string_view p) const;

  bool british() const { return british_; }
  const Dictionary& gold() const { return gold_; }
  const Dictionary& silver() const { return silver_; }

 private:
  Lexicon() = default;
  std::optional<std::string_view> gold_string(std::string_view key) const;

  bool british_ = false;
  Dictionary gold_;
  Dictionary silver_;
  // Each dictionary is parsed on its own thread, so each has its own storage.
  std::deque<TaggedEntry> gold_tagged_, silver_tagged_;  // stable addresses for PhonemeEntry::tagged
  Arena gold_arena_, silver_arena_;
};

// Reads one dictionary text (a JSON object from word to phonemes or readings by tag) into `out`.
bool parse_dictionary(std::string_view json, Arena& arena, std::deque<TaggedEntry>& tagged,
                      Dictionary& out);

}  // namespace lisporo

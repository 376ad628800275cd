/*
 * Loads the two dictionaries of a variety and turns a tagged word into phonemes. `create` fills
 * and grows both maps, and the const methods then only read them. `get_word` is the widest way in:
 * special cases come first, then a trial of the lower-case form, then `lookup` for known words,
 * then words ending in an apostrophe, then the suffix rules. `lookup` prefers gold to silver and
 * spells out some capitalised names through `get_nnp`. A nullopt result means no reading;
 * otherwise the rank tells which kind of source gave it.
 */
#include "lisporo/lexicon.h"

#include <array>
#include <thread>

#include "lisporo/text.h"

namespace lisporo {
namespace {

// Symbols read as words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSymbols = {{
    {"%", "percent"}, {"&", "and"}, {"+", "plus"}, {"@", "at"}}};

std::optional<std::string_view> symbol_word(std::string_view word) {
  for (const auto& [symbol, name] : kSymbols) {
    if (word == symbol) return name;
  }
  return std::nullopt;
}

// Bypasses `apply_stress`: the marks in the text are final, and a caller's stress has no effect on
// them.
Lookup fixed(std::string_view phonemes) { return Reading{std::string(phonemes), 4}; }

// Every character is alphabetic once the apostrophes are taken out.
bool alphabetic_apart_from_apostrophes(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    char32_t c = text::next(word, i);
    if (c != '\'' && !text::is_alphabetic(c)) return false;
  }
  return true;
}

// The lower-case form with its first character in upper case.
std::string capitalised(std::string_view lower) {
  std::string_view first = text::first_char(lower);
  std::string out = text::upper(first);
  out.append(lower.substr(first.size()));
  return out;
}

}  // namespace

std::optional<std::string_view> TaggedEntry::get(std::string_view key) const {
  for (const auto& [k, v] : readings) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Unlike `get`, this is true also for a key whose reading is null.
bool TaggedEntry::has(std::string_view key) const {
  for (const auto& reading : readings) {
    if (reading.first == key) return true;
  }
  return false;
}

std::unique_ptr<Lexicon> Lexicon::create(bool british, std::string_view gold_json,
                                         std::string_view silver_json, std::string& error) {
  std::unique_ptr<Lexicon> lex(new Lexicon());
  lex->british_ = british;
  const char* gold_name = british ? "gb_gold.json" : "us_gold.json";
  const char* silver_name = british ? "gb_silver.json" : "us_silver.json";
  // The two dictionaries are independent: the silver one, four times larger, is read on a
  // thread of its own while this one reads the gold one.
  bool silver_ok = false;
  // This thread fills the silver members and `silver_ok` while the calling thread fills the gold
  // ones, so neither reads the other's results before the join.
  std::thread silver([&] {
    silver_ok = parse_dictionary(silver_json, lex->silver_arena_, lex->silver_tagged_, lex->silver_);
    if (silver_ok) grow_dictionary(lex->silver_, lex->silver_arena_);
  });
  bool gold_ok = parse_dictionary(gold_json, lex->gold_arena_, lex->gold_tagged_, lex->gold_);
  if (gold_ok) grow_dictionary(lex->gold_, lex->gold_arena_);
  // Must come before the early returns: the lambda holds references to locals, and destroying a
  // std::thread that is still joinable ends the program.
  silver.join();
  if (!gold_ok) {
    error = std::string("Failed to parse ") + gold_name;
    return nullptr;
  }
  if (!silver_ok) {
    error = std::string("Failed to parse ") + silver_name;
    return nullptr;
  }
  return lex;
}

void Lexicon::grow_dictionary(Dictionary& map, Arena& arena) {
  std::string lower, variant;
  // Taken before the loop, so that the added forms are not themselves visited.
  const size_t count = map.size();
  for (size_t i = 0; i < count; ++i) {
    // Copied: appending may move the items.
    const std::string_view key = map.items()[i].key;
    const PhonemeEntry entry = map.items()[i].value;
    if (key.size() < 2) continue;
    bool ascii = true, upper_after_first = false;
    for (size_t k = 0; k < key.size() && ascii; ++k) {
      ascii = static_cast<unsigned char>(key[k]) < 0x80;
      if (k > 0 && key[k] >= 'A' && key[k] <= 'Z') upper_after_first = true;
    }
    if (ascii) {
      // Almost every key: the two forms differ from the key in its first letter at most, so
      // they are decided without building them.
      char first = key[0];
      if (upper_after_first) continue;  // neither lower-case nor capitalised
      if (first >= 'a' && first <= 'z') {
        variant.assign(key);
        variant[0] = static_cast<char>(first - 'a' + 'A');
      } else if (first >= 'A' && first <= 'Z') {
        variant.assign(key);
        variant[0] = static_cast<char>(first - 'A' + 'a');
      } else {
        continue;  // lower-case and capitalised alike
      }
      map.append(arena.store(variant), entry);
      continue;
    }
    // Keys with non-ASCII characters take the slow way: "éclair" adds "Éclair", while a key in
    // mixed case equals neither form and adds nothing.
    lower = text::lower(key);
    std::string capital = capitalised(lower);
    if (key == lower && key != capital) {
      map.append(arena.store(capital), entry);
    } else if (key != lower && key == capital) {
      map.append(arena.store(lower), entry);
    }
  }
  // Each addition replaces an entry already stored under its key.
  map.index_appended();
}

std::optional<std::string_view> Lexicon::gold_string(std::string_view key) const {
  const PhonemeEntry* e = gold_.find(key);
  if (e == nullptr || e->tagged != nullptr) return std::nullopt;
  return e->text;
}

// "VBD" becomes "VERB" and "NNP" becomes "NOUN"; a tag with none of these prefixes, such as "DT",
// comes back unchanged.
std::string_view Lexicon::get_parent_tag(std::string_view tag) {
  if (tag.size() < 2) return tag;
  if (tag.starts_with("VB")) return "VERB";
  if (tag.starts_with("NN")) return "NOUN";
  if (tag.starts_with("ADV") || tag.starts_with("RB")) return "ADV";
  if (tag.starts_with("ADJ") || tag.starts_with("JJ")) return "ADJ";
  return tag;
}

// Tries the tag, its parent, then "DEFAULT": for "VBD" that is "VBD", "VERB", "DEFAULT". A null
// reading falls through like a missing one. When the next token is undecided, "None" takes the
// place of the tag if the entry has that key, even with a null reading; a null `ctx` leaves the
// tag as it is.
std::optional<std::string_view> Lexicon::resolve_phonemes(const PhonemeEntry& entry,
                                                         std::string_view tag,
                                                         const NextTokenContext* ctx) {
  if (entry.tagged == nullptr) return entry.text;
  const TaggedEntry& t = *entry.tagged;
  std::string_view key = tag;
  if (ctx != nullptr && !ctx->next_vowel.has_value() && t.has("None")) key = "None";
  if (auto v = t.get(key)) return v;
  if (auto v = t.get(get_parent_tag(key))) return v;
  return t.get("DEFAULT");
}

// Spells the word letter by letter from the gold entries of its capitals, passing over dots,
// digits and other non-letters. One letter without an entry gives up the whole word.
Lookup Lexicon::get_nnp(std::string_view word) const {
  std::string spelled;
  for (size_t i = 0; i < word.size();) {
    char32_t c = text::next(word, i);
    if (!text::is_alphabetic(c)) continue;
    const PhonemeEntry* e = gold_.find(text::upper(text::encode(c)));
    if (e == nullptr) return std::nullopt;
    if (e->tagged == nullptr) spelled.append(e->text);
  }
  if (spelled.empty()) return std::nullopt;
  std::string p = apply_stress(spelled, 0.0);
  size_t last = p.rfind(kSecondary);
  if (last != std::string::npos) p.replace(last, kSecondary.size(), kPrimary);
  return Reading{std::move(p), 3};
}

// True means that `lookup` is worth trying, not that it will succeed: a single ASCII letter
// passes, and so does a word of ASCII letters with capitals from the second on, such as "NASA",
// even with no entry.
bool Lexicon::is_known(std::string_view word) const {
  if (gold_.contains(word) || symbol_word(word) || silver_.contains(word)) return true;
  if (word.empty()) return false;
  for (char c : word) {
    if (!text::is_ascii_letter(static_cast<unsigned char>(c))) return false;
  }
  if (word.size() == 1) return true;
  if (text::is_upper(word) && gold_.contains(text::lower(word))) return true;
  return text::is_upper(word.substr(1));
}

// An upper-case word missing from gold is looked up in lower case, and the tag "NNP" also allows
// spelling. So "FBI" as "NNP" tries gold "fbi", skips silver, and is spelled out if gold gives
// nothing.
Lookup Lexicon::lookup(std::string_view word, std::string_view tag, Stress stress,
                       const NextTokenContext* ctx) const {
  std::string key(word);
  bool spell = false;
  if (text::is_upper(word) && !gold_.contains(word)) {
    key = text::lower(word);
    spell = tag == "NNP";
  }
  std::optional<std::string_view> phonemes;
  int rank = 0;
  if (const PhonemeEntry* e = gold_.find(key)) {
    phonemes = resolve_phonemes(*e, tag, ctx);
    rank = 4;
  }
  // Also reached when gold has the word but no reading of it fits the tag.
  if (!phonemes && !spell) {
    if (const PhonemeEntry* e = silver_.find(key)) {
      phonemes = resolve_phonemes(*e, tag, ctx);
      rank = 3;
    }
  }
  if (!phonemes) {
    if (!spell) return std::nullopt;
    Lookup spelled = get_nnp(key);
    if (!spelled) return std::nullopt;
    return Reading{apply_stress(spelled->phonemes, stress), spelled->rank};
  }
  std::string p(*phonemes);
  // A reading with no primary stress gives way to the spelled letters; if they cannot be spelled,
  // it stays.
  if (spell && p.find(kPrimary) == std::string::npos) {
    if (Lookup spelled = get_nnp(key)) {
      p = std::move(spelled->phonemes);
      rank = 3;
    }
  }
  return Reading{apply_stress(p, stress), rank};
}

Lookup Lexicon::get_special_case(std::string_view word, std::string_view tag, Stress stress,
                                 const NextTokenContext& ctx) const {
  if (tag == "ADD" && (word == "." || word == "/")) {
    return lookup(word == "." ? "dot" : "slash", "NN", -0.5, &ctx);
  }
  if (auto name = symbol_word(word)) return lookup(*name, "NN", std::nullopt, &ctx);
  if (word.find('.') != std::string_view::npos) {
    bool letters = true;
    // `piece` counts the UTF-8 bytes of the current run between dots. "U.S.A." has a longest run
    // of 1 and is spelled; "site.com" reaches 4 and is left to the later stages.
    size_t longest = 0, piece = 0;
    for (size_t i = 0; i < word.size();) {
      char32_t c = text::next(word, i);
      if (c == '.') {
        piece = 0;
        continue;
      }
      if (!text::is_alphabetic(c)) letters = false;
      piece += text::encode(c).size();
      longest = std::max(longest, piece);
    }
    if (letters) return longest <= 2 ? get_nnp(word) : std::nullopt;
  }
  if (word == "a" || word == "A") return fixed(tag == "DT" ? "ɐ" : "ˈA");
  if (word == "I" && tag == "PRP") return fixed("ˌI");
  if (word == "am" || word == "Am" || word == "AM") {
    if (tag.starts_with("NN")) return get_nnp(word);
    if (word == "am" && ctx.next_vowel.has_value() && (!stress || *stress <= 0)) return fixed("ɐm");
    return fixed(gold_string("am").value_or("ɐm"));
  }
  if (word == "an" || word == "An" || word == "AN") {
    if (word == "AN" && tag.starts_with("NN")) return get_nnp(word);
    return fixed("ɐn");
  }
  if ((word == "by" || word == "By" || word == "BY") && get_parent_tag(tag) == "ADV") {
    return fixed("bˈI");
  }
  if (word == "to" || word == "To" || (word == "TO" && (tag == "TO" || tag == "IN"))) {
    auto to = gold_string("to");
    if (!to) return std::nullopt;
    // With `next_vowel` undecided the dictionary form stands; otherwise the vowel of the weak form
    // depends on what follows.
    if (!ctx.next_vowel.has_value()) return fixed(*to);
    return fixed(*ctx.next_vowel ? "tʊ" : "tə");
  }
  if (word == "IN" && tag == "NNP") return std::nullopt;
  if (word == "in" || word == "In" || word == "IN") {
    return fixed(ctx.next_vowel.has_value() && tag == "IN" ? "ɪn" : "ˈɪn");
  }
  if (word == "the" || word == "The" || (word == "THE" && tag == "DT")) {
    // An absent `next_vowel` does not equal true, so it gives "ðə".
    return fixed(ctx.next_vowel == true ? "ði" : "ðə");
  }
  if (tag == "IN") {
    std::string lower = text::lower(word);
    if (lower == "vs" || lower == "vs.") return lookup("versus", "NN", std::nullopt, &ctx);
  }
  if (word == "used" || word == "Used" || word == "USED") {
    const PhonemeEntry* e = gold_.find("used");
    if (e == nullptr || e->tagged == nullptr) return std::nullopt;
    // "used to" as a past tense or adjective takes the "VBD" reading; without one, or in other
    // uses, "DEFAULT" serves.
    if ((tag == "VBD" || tag == "JJ") && ctx.next_is_to) {
      if (auto vbd = e->tagged->get("VBD")) return fixed(*vbd);
    }
    if (auto d = e->tagged->get("DEFAULT")) return fixed(*d);
    return std::nullopt;
  }
  return std::nullopt;
}

Lookup Lexicon::get_word(std::string_view word, std::string_view tag, Stress stress,
                         const NextTokenContext& ctx) const {
  if (Lookup special = get_special_case(word, tag, stress, ctx)) return special;

  std::string folded;
  // Lower-cases "WALKING" or "Walking", but not mixed case such as "McDonald", and only if a
  // dictionary or suffix rule can read the result. An "NNP" of up to 7 bytes keeps its capitals,
  // so that `lookup` may still spell it.
  if (word.size() > 1 && alphabetic_apart_from_apostrophes(word) && !text::is_lower(word) &&
      !(tag == "NNP" && word.size() <= 7) && !gold_.contains(word) && !silver_.contains(word) &&
      (text::is_upper(word) || text::is_lower(word.substr(text::first_char(word).size())))) {
    std::string lower = text::lower(word);
    if (gold_.contains(lower) || silver_.contains(lower) || stem_s(lower, tag, stress, &ctx) ||
        stem_ed(lower, tag, stress, &ctx) || stem_ing(lower, tag, stress, &ctx)) {
      // `word` is a view, so `folded` is declared outside the block to keep its text alive for the
      // rest of the method.
      folded = std::move(lower);
      word = folded;
    }
  }

  // A known word ends here: if `lookup` gives nullopt, the suffix rules are not tried.
  if (is_known(word)) return lookup(word, tag, stress, &ctx);
  // "dogs'" is looked up as "dog's" when "dog" is known.
  if (word.ends_with("s'") && is_known(word.substr(0, word.size() - 2))) {
    std::string stem = std::string(word.substr(0, word.size() - 2)) + "'s";
    return lookup(stem, tag, stress, &ctx);
  }
  if (word.ends_with("'") && is_known(word.substr(0, word.size() - 1))) {
    return lookup(word.substr(0, word.size() - 1), tag, stress, &ctx);
  }
  if (Lookup r = stem_s(word, tag, stress, &ctx)) return r;
  if (Lookup r = stem_ed(word, tag, stress, &ctx)) return r;
  return stem_ing(word, tag, 0.5, &ctx);
}

}  // namespace lisporo

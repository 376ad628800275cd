// Stress marks and the -s, -ed and -ing suffix rules of the lexicon.
#include <algorithm>
#include <vector>

#include "lisporo/lexicon.h"
#include "lisporo/text.h"

namespace lisporo {
namespace {

constexpr char32_t kPrimaryChar = U'ˈ';
constexpr char32_t kSecondaryChar = U'ˌ';

// text::next moves i past one whole UTF-8 character, so the loop has no step of its own.
bool has_vowel(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (text::contains(kVowels, text::next(p, i))) return true;
  }
  return false;
}

// Copies s, putting to in place of each match found from left to right; inserted text is not
// searched again. from must not be empty, since an empty match would leave at where it is and the
// loop would not end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(s.substr(at, hit - at));
    out.append(to);
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

// Moves each stress mark to directly before the first vowel that follows it, by giving every
// character a sort position and sorting. For "ˌkæt" the letters k, æ, t get 2, 4, 6 and the mark
// gets 2 * 2 - 1 = 3, so the result is "kˌæt". A mark with no vowel after it keeps its place.
std::string Lexicon::restress(std::string_view phonemes) {
  std::vector<char32_t> chars;
  for (size_t i = 0; i < phonemes.size();) chars.push_back(text::next(phonemes, i));
  // Positions doubled, so that "just before the vowel" is an integer.
  std::vector<std::pair<long, char32_t>> placed;
  placed.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    long pos = static_cast<long>(i) * 2;
    if (chars[i] == kPrimaryChar || chars[i] == kSecondaryChar) {
      for (size_t j = i; j < chars.size(); ++j) {
        if (text::contains(kVowels, chars[j])) {
          pos = static_cast<long>(j) * 2 - 1;
          break;
        }
      }
    }
    placed.emplace_back(pos, chars[i]);
  }
  // Only marks that moved to the same vowel can share a position; the stable sort keeps those in
  // their original order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(phonemes.size());
  for (const auto& p : placed) text::append(out, p.second);
  return out;
}

// Applies a numeric stress request to a pronunciation: low values remove or weaken marks, high
// ones add or strengthen them. Without a value the phonemes come back unchanged. The tests run in
// order, and later ones rely on the earlier returns.
std::string Lexicon::apply_stress(std::string_view phonemes, Stress stress) {
  if (!stress) return std::string(phonemes);
  double s = *stress;
  bool primary = phonemes.find(kPrimary) != std::string_view::npos;
  bool secondary = phonemes.find(kSecondary) != std::string_view::npos;
  if (s < -1) return replace_all(replace_all(phonemes, kPrimary, ""), kSecondary, "");
  // The old secondary marks go first; in the other order the primary just turned into a secondary
  // would be removed too. From -0.5 to 0 this happens only if there is a primary mark, while -1
  // also strips a lone secondary.
  if (s == -1 || (s >= -0.5 && s <= 0 && primary)) {
    return replace_all(replace_all(phonemes, kSecondary, ""), kPrimary, kSecondary);
  }
  // An unmarked word gets a secondary mark, put in front and then moved by restress to the first
  // vowel. Without a vowel the mark would have nowhere to go, so the word stays as it is.
  if ((s == 0 || s == 0.5 || s == 1) && !primary && !secondary) {
    if (!has_vowel(phonemes)) return std::string(phonemes);
    return restress(std::string(kSecondary) + std::string(phonemes));
  }
  // From 1 upwards a lone secondary mark is promoted; an unmarked word at exactly 1 has already
  // received its secondary above.
  if (s >= 1 && secondary && !primary) return replace_all(phonemes, kSecondary, kPrimary);
  if (s > 1 && !primary && !secondary) {
    if (!has_vowel(phonemes)) return std::string(phonemes);
    return restress(std::string(kPrimary) + std::string(phonemes));
  }
  // Reached when the marks already satisfy the request, such as 2 with a primary mark present, and
  // for values between the cases, such as -0.7.
  return std::string(phonemes);
}

// Picks the ending from the last sound: "kæt" gives "kæts", a final s, z, ʃ, ʒ, ʧ or ʤ gets an
// extra vowel before z, and the rest take a plain z. Empty input gives an empty string.
std::string Lexicon::append_s(std::string_view p) const {
  if (p.empty()) return {};
  char32_t last = text::last_char(p);
  std::string out(p);
  if (text::contains(U"ptkfθ", last)) return out + "s";
  if (text::contains(U"szʃʒʧʤ", last)) return out + (british_ ? "ɪz" : "ᵻz");
  return out + "z";
}

std::string Lexicon::append_ed(std::string_view p) const {
  if (p.empty()) return {};
  char32_t last = text::last_char(p);
  std::string out(p);
  // A final t or d is absent from this list because both are handled below, where they take a
  // vowel before the d.
  if (text::contains(U"pkfθʃsʧ", last)) return out + "t";
  if (last == 'd') return out + (british_ ? "ɪd" : "ᵻd");
  if (last != 't') return out + "d";
  // A lone "t" has no character before it to test for a flap, so it leaves here.
  if (british_ || p == "t") return out + "ɪd";
  if (text::contains(kFlapVowels, text::before_last_char(p))) {
    // Cutting one byte removes the whole final character, as t is ASCII; the flap ɾ takes its
    // place.
    return std::string(p.substr(0, p.size() - 1)) + "ɾᵻd";
  }
  return out + "ᵻd";
}

// Returns nothing for empty phonemes and, in British mode, after a final ə or ː; stem_ing then
// gives up on the word.
std::optional<std::string> Lexicon::append_ing(std::string_view p) const {
  if (p.empty()) return std::nullopt;
  char32_t last = text::last_char(p);
  if (british_) {
    if (last == U'ə' || last == U'ː') return std::nullopt;
    return std::string(p) + "ɪŋ";
  }
  if (p.size() > 1 && last == 't' && text::contains(kFlapVowels, text::before_last_char(p))) {
    return std::string(p.substr(0, p.size() - 1)) + "ɾɪŋ";
  }
  return std::string(p) + "ɪŋ";
}

// Finds a known stem by undoing the spelling, looks it up and adds the ending's sound, keeping the
// stem's rank. The shortest cut is tried first: "boxes" tests "boxe" and then "box", and "flies"
// tests "flie" and then "fly".
Lookup Lexicon::stem_s(std::string_view word, std::string_view tag, Stress stress,
                       const NextTokenContext* ctx) const {
  std::string w = text::lower(word);
  if (w.size() < 3 || !w.ends_with("s")) return std::nullopt;
  std::string stem;
  if (!w.ends_with("ss") && is_known(std::string_view(w).substr(0, w.size() - 1))) {
    stem = w.substr(0, w.size() - 1);
  } else if (!w.ends_with("'s") && w.size() < 5) {
    // A word under five bytes may lose only a plain s or 's: "goes" stops here when "goe" is
    // unknown, while "he's" goes on to test "he".
    return std::nullopt;
  } else if ((w.ends_with("'s") || (w.ends_with("es") && !w.ends_with("ies"))) &&
             is_known(std::string_view(w).substr(0, w.size() - 2))) {
    stem = w.substr(0, w.size() - 2);
  } else if (w.size() < 5) {
    return std::nullopt;
  } else if (w.ends_with("ies") && is_known(w.substr(0, w.size() - 3) + "y")) {
    stem = w.substr(0, w.size() - 3) + "y";
  } else {
    return std::nullopt;
  }
  Lookup r = lookup(stem, tag, stress, ctx);
  if (!r) return std::nullopt;
  return Reading{append_s(r->phonemes), r->rank};
}

// Tests the word without its d first, then without ed, so "used" can reach "use" and "walked" can
// reach "walk". Words in -eed may lose only the d, as "agreed" does to give "agree".
Lookup Lexicon::stem_ed(std::string_view word, std::string_view tag, Stress stress,
                        const NextTokenContext* ctx) const {
  std::string w = text::lower(word);
  if (w.size() < 4 || !w.ends_with("d")) return std::nullopt;
  std::string stem;
  if (!w.ends_with("dd") && is_known(std::string_view(w).substr(0, w.size() - 1))) {
    stem = w.substr(0, w.size() - 1);
  } else if (w.size() > 4 && w.ends_with("ed") && !w.ends_with("eed") &&
             is_known(std::string_view(w).substr(0, w.size() - 2))) {
    stem = w.substr(0, w.size() - 2);
  } else {
    return std::nullopt;
  }
  Lookup r = lookup(stem, tag, stress, ctx);
  if (!r) return std::nullopt;
  return Reading{append_ed(r->phonemes), r->rank};
}

Lookup Lexicon::stem_ing(std::string_view word, std::string_view tag, Stress stress,
                         const NextTokenContext* ctx) const {
  std::string w = text::lower(word);
  if (w.size() < 5 || !w.ends_with("ing")) return std::nullopt;
  std::string_view base = std::string_view(w).substr(0, w.size() - 3);
  std::string stem;
  // A five-letter word leaves a two-letter base, which is not tested alone: "using" must reach
  // "use" through the added e, not stop at "us".
  if (w.size() > 5 && is_known(base)) {
    stem = base;
  } else if (is_known(std::string(base) + "e")) {
    stem = std::string(base) + "e";
  } else {
    if (w.size() <= 5) return std::nullopt;
    char letter = base.back();
    std::string_view rest = base.substr(0, base.size() - 1);
    if (!text::is_ascii_letter(static_cast<unsigned char>(letter)) || rest.empty() ||
        !is_known(rest)) {
      return std::nullopt;
    }
    // The last letter may be dropped only if spelling added it: "running" leaves "runn", whose
    // second n goes to give "run", and "trafficking" loses the k after c to give "traffic".
    bool doubled = rest.back() == letter &&
                   std::string_view("bcdgklmnprstvxz").find(letter) != std::string_view::npos;
    if (!doubled && !(letter == 'k' && rest.back() == 'c')) return std::nullopt;
    stem = rest;
  }
  Lookup r = lookup(stem, tag, stress, ctx);
  if (!r) return std::nullopt;
  std::optional<std::string> p = append_ing(r->phonemes);
  if (!p) return std::nullopt;
  return Reading{std::move(*p), r->rank};
}

}  // namespace lisporo

/*
 * Spells integers as English words, parses decimal text into integers, and reduces accented
 * letters to plain ones. The three public functions share no state and do not call one another;
 * only the word tables and below_hundred sit behind number_words.
 */
#include "lisporo/numbers.h"

#include <array>
#include <charconv>
#include <vector>

#include "lisporo/text.h"

namespace lisporo {
namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
    "nineteen"};
// The first two slots are empty because numbers below twenty come whole from kOnes.
constexpr std::array<std::string_view, 10> kTens = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// Indexed by thousands group; a 64-bit value has at most seven groups, so the index stays in
// range.
constexpr std::array<std::string_view, 7> kScales = {
    "", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};

// Appends one word for n below 100, such as "forty-seven" for 47. Zero would come out as "zero",
// so number_words skips it.
void below_hundred(unsigned n, std::vector<std::string>& words) {
  if (n < 20) {
    words.emplace_back(kOnes[n]);
  } else if (n % 10 == 0) {
    words.emplace_back(kTens[n / 10]);
  } else {
    words.push_back(std::string(kTens[n / 10]) + "-" + std::string(kOnes[n % 10]));
  }
}

}  // namespace

std::string number_words(int64_t n) {
  if (n == 0) return "zero";
  std::vector<std::string> words;
  if (n < 0) words.emplace_back("minus");
  // Negating as unsigned also works for the most negative int64_t, whose magnitude does not fit
  // the signed type.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::vector<unsigned> groups;  // lowest first
  for (; u > 0; u /= 1000) groups.push_back(static_cast<unsigned>(u % 1000));
  bool earlier_tens_or_units = false;
  for (size_t k = groups.size(); k-- > 0;) {
    unsigned g = groups[k];
    // An empty group must not leave its scale word behind: 1000005 is "one million and five", with
    // no "thousand".
    if (g == 0) continue;
    if (g / 100 != 0) {
      words.emplace_back(kOnes[g / 100]);
      words.emplace_back("hundred");
    }
    if (g % 100 != 0) {
      // The "and" needs tens or units in a higher group: 1005 gives "one thousand and five", but
      // 100005 gives "one hundred thousand five" and 105 gives "one hundred five".
      if (k == 0 && earlier_tens_or_units) words.emplace_back("and");
      below_hundred(g % 100, words);
      if (k > 0) earlier_tens_or_units = true;
    }
    if (k > 0) words.emplace_back(kScales[k]);
  }
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<int64_t> parse_integer(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // This also rejects a second sign, as in "--5".
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with the sign, so that the most negative number still fits.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for int64_t sets ec and returns nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Works character by character; only the lowercase letters listed are folded, so É passes through
// unchanged.
std::string fold_accents(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = text::next(s, i);
    switch (c) {
      case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': out += 'a'; break;
      case U'ç': out += 'c'; break;
      case U'è': case U'é': case U'ê': case U'ë': out += 'e'; break;
      case U'ì': case U'í': case U'î': case U'ï': out += 'i'; break;
      case U'ñ': out += 'n'; break;
      case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': out += 'o'; break;
      case U'ù': case U'ú': case U'û': case U'ü': out += 'u'; break;
      case U'\u2013': case U'\u2014': out += ' '; break;
      default: text::append(out, c);
    }
  }
  return out;
}

}  // namespace lisporo

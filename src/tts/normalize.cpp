// The phonemizer's text normalisation (no dependency on the engine, so it is tested on its own).
#include <string>
#include <string_view>

#include "src/tts/phonemizer.h"
#include "base/utf8.h"

namespace wendro::tts {
namespace {

// Typographic apostrophes, quotes and dashes as their ASCII forms, so that "we’re" keeps its
// apostrophe through the ASCII filter instead of being read "were".
char ascii_form(char32_t c) {
  switch (c) {
    case U'\u2018':
    case U'\u2019':
      return '\'';
    case U'\u201C':
    case U'\u201D':
      return '"';
    case U'\u2013':
    case U'\u2014':
      return '-';
    default:
      return 0;
  }
}

bool starts_link(std::string_view w) {
  return w.starts_with("http://") || w.starts_with("https://") || w.starts_with("www.");
}

// One word's contribution to the normalised text.
void append_word(std::string& out, std::string_view word) {
  if (starts_link(word)) {
    out += "link";
    return;
  }
  if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) {
    out += "email";
    return;
  }
  // Markdown marks around the word: headings, emphasis, strike-through, quotes.
  while (!word.empty() && std::string_view("#*_~>").find(word.front()) != std::string_view::npos)
    word.remove_prefix(1);
  while (!word.empty() && std::string_view("*_~").find(word.back()) != std::string_view::npos)
    word.remove_suffix(1);
  for (std::size_t i = 0; i < word.size();) {
    char32_t c = utf8::next(word, i);
    if (c >= 0x20 && c <= 0x7E)
      out += static_cast<char>(c);
    else if (char a = ascii_form(c))
      out += a;
  }
}


}  // namespace

std::string normalize_for_g2p(std::string_view text) {
  // Line breaks become sentence breaks; tabs become spaces.
  std::string flat;
  flat.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      flat += ". ";
    else if (c == '\t')
      flat += ' ';
    else
      flat += c;
  }

  std::string out;
  out.reserve(flat.size());
  std::string_view s = flat;
  bool first = true;
  std::size_t i = 0;
  while (i < s.size()) {
    // Skip a run of white space, then take the word up to the next one.
    std::size_t start = i;
    std::size_t j = i;
    if (utf8::is_white_space(utf8::next(s, j))) {
      i = j;
      continue;
    }
    std::size_t end = start;
    while (end < s.size()) {
      std::size_t k = end;
      if (utf8::is_white_space(utf8::next(s, k))) break;
      end = k;
    }
    if (!first) out += ' ';
    first = false;
    append_word(out, s.substr(start, end - start));
    i = end;
  }

  out = utf8::replace_all(out, ". .", ".");
  out = utf8::replace_all(out, "...", ".");
  out = utf8::replace_all(out, "..", ".");
  out = utf8::replace_all(out, "  ", " ");
  std::string_view trimmed = out;
  while (!trimmed.empty() && (trimmed.front() == '.' || trimmed.front() == ' '))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  return std::string(trimmed);
}

}  // namespace wendro::tts

#include "src/tts/sentences.h"

#include "base/utf8.h"

namespace wendro::tts {
namespace {

bool is_terminator(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':' || c == ';'; }

// Whether a terminator `c` followed by `next` ends the sentence. Abbreviations are not
// recognised; a digit, a small letter or a quotation mark after the mark keeps it inside.
bool ends_sentence(char32_t c, char32_t next) {
  if (c == ':' || c == ';') return true;
  if (next == '\n' || next == ' ' || (next >= 'A' && next <= 'Z')) return true;
  return next >= 0x80 && utf8::is_uppercase(next);
}

// Pass 1: cut at terminators. A lone mark is not a sentence: it starts the next one.
std::vector<std::string> cut_at_terminators(std::string_view text) {
  std::vector<std::string> out;
  std::string buffer;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = utf8::next(text, i);
    buffer.append(text.substr(start, i - start));
    if (!is_terminator(c)) continue;
    bool ends = true;
    if (i < text.size()) {
      std::size_t j = i;
      ends = ends_sentence(c, utf8::next(text, j));
    }
    if (!ends) continue;
    std::string trimmed = utf8::trim(buffer);
    if (trimmed.size() <= 1) continue;
    out.emplace_back(trimmed);
    buffer.clear();
  }
  std::string rest = utf8::trim(buffer);
  if (!rest.empty()) out.emplace_back(rest);
  return out;
}

// Pass 2: a sentence over the limit becomes groups of its ", "-separated phrases.
void regroup(const std::string& sentence, std::vector<std::string>& out) {
  std::vector<std::string_view> phrases;
  std::string_view s = sentence;
  for (std::size_t at; (at = s.find(", ")) != std::string_view::npos; s.remove_prefix(at + 2))
    phrases.push_back(s.substr(0, at));
  phrases.push_back(s);

  std::string group;
  auto emit = [&] {
    std::string trimmed = utf8::trim(group);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  };
  for (std::string_view phrase : phrases) {
    if (!group.empty() && group.size() + phrase.size() > kMaxGroupBytes) {
      emit();
      group.assign(phrase);
    } else if (!group.empty()) {
      group += ", ";
      group += phrase;
    } else {
      group.assign(phrase);
    }
  }
  emit();
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& sentence : cut_at_terminators(text)) {
    if (sentence.size() <= kMaxSentenceBytes)
      out.push_back(sentence);
    else
      regroup(sentence, out);
  }
  if (out.empty()) {
    std::string trimmed = utf8::trim(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace wendro::tts

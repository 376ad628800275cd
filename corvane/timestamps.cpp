/*
 * Turns timed sub-word pieces into words and then sentences. group_by_words gathers pieces in a
 * buffer and closes it at each word boundary, giving the word its first piece's start and its last
 * piece's end. process_timestamps picks the level and, for sentences, collects those words until
 * one holds a terminator, with format_sentence deciding the spacing.
 */
#include "corvane/timestamps.h"

#include <string_view>

#include "base/utf8.h"

namespace corvane {

namespace {

bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!wendro::utf8::is_white_space(wendro::utf8::next(s, i))) return false;
  return true;
}

// Exactly one byte must match, so "..." or an opening bracket still gets a space before it.
bool is_attached_punctuation(std::string_view s) {
  return s.size() == 1 && std::string_view(".,!?;:)").find(s[0]) != std::string_view::npos;
}

}  // namespace

std::vector<TimedToken> group_by_words(const std::vector<TimedToken>& tokens) {
  std::vector<TimedToken> words;
  std::string text;
  float start = 0;
  // Holds the last emitted word, lower-cased. A dropped repeat leaves it unchanged, so "the the
  // the" gives one word with the first one's times.
  std::string last_lower;

  auto close = [&](float end) {
    if (text.empty()) return;
    std::string lower = wendro::utf8::to_lower(text);
    if (lower != last_lower) {
      words.push_back({text, start, end});
      last_lower = std::move(lower);
    }
    text.clear();
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i].text;
    if (t.empty() || is_blank(t)) {
      if (i > 0) close(tokens[i - 1].end);
      continue;
    }
    const bool marker = t.starts_with(' ') || t.starts_with(kWordMarker);
    std::string_view rest = t;
    while (rest.starts_with(kWordMarker)) rest.remove_prefix(kWordMarker.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const bool joiner = rest.starts_with('\'') || rest.starts_with('-');
    bool wordy = false;
    for (size_t k = 0; k < t.size() && !wordy;) wordy = !is_ascii_punctuation(wendro::utf8::next(t, k));

    // A marked piece continues the word only if it starts with ' or -. An unmarked one also
    // continues it if it holds anything besides ASCII punctuation, so "," stands alone while "s"
    // joins.
    const bool continues = i > 0 && (marker ? joiner : (wordy || joiner));
    if (!continues && i > 0) close(tokens[i - 1].end);
    // Tests the text rather than the boundary, because a lone marker adds no text and the next
    // piece must then set the start.
    if (text.empty()) start = tokens[i].start;
    text += rest;
  }
  if (!tokens.empty()) close(tokens.back().end);
  return words;
}

std::string format_sentence(const std::vector<TimedToken>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && !is_attached_punctuation(words[i].text)) out += ' ';
    out += words[i].text;
  }
  return out;
}

std::vector<TimedToken> process_timestamps(const std::vector<TimedToken>& tokens,
                                           TimestampMode mode) {
  switch (mode) {
    case TimestampMode::Tokens:
      return tokens;
    case TimestampMode::Words:
      return group_by_words(tokens);
    case TimestampMode::Sentences:
      break;
  }
  std::vector<TimedToken> words = group_by_words(tokens);
  std::vector<TimedToken> sentences;
  std::vector<TimedToken> current;
  auto flush = [&] {
    if (current.empty()) return;
    std::string text = format_sentence(current);
    if (!text.empty())
      sentences.push_back({std::move(text), current.front().start, current.back().end});
    current.clear();
  };
  for (const TimedToken& w : words) {
    current.push_back(w);
    // The terminator may be anywhere in the word, so "3.5" also ends a sentence.
    if (w.text.find_first_of(".?!") != std::string::npos) flush();
  }
  // Emits trailing words that no terminator closed.
  flush();
  return sentences;
}

}  // namespace corvane

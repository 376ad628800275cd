// What the user typed since the last reset, as the expander's keyboard tap keeps it: the text and
// the UTF-8 length of each character, so a Backspace removes exactly one character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::text_expander {

class TypedBuffer {
 public:
  // A typed character that brings the text to this many bytes trims it to the last kKeepBytes.
  static constexpr std::size_t kTrimAtBytes = 151;
  static constexpr std::size_t kKeepBytes = 100;

  // Appends a typed character; control characters (below U+0020, U+007F to U+009F) are not kept.
  void append(char32_t c);
  // Appends a space without the trim check (only a typed character trims).
  void append_space();
  // Removes the last character typed since the last reset or trim; nothing when there is none.
  void backspace();
  void reset();

  const std::string& text() const { return text_; }
  const std::vector<std::size_t>& char_lens() const { return char_lens_; }

 private:
  void trim();
  std::string text_;
  std::vector<std::size_t> char_lens_;
};

// The first character of a key event's text (UTF-8): none for an empty text (a dead key) or one
// that does not start with a whole, valid character.
std::optional<char32_t> event_to_char(std::string_view text);

}  // namespace wendro::text_expander

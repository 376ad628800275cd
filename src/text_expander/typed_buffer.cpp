#include "src/text_expander/typed_buffer.h"

#include <unicode/utf8.h>

#include "base/utf8.h"

namespace wendro::text_expander {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

void TypedBuffer::append(char32_t c) {
  if (is_control(c) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  char bytes[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(bytes, n, 4, static_cast<UChar32>(c), error);
  if (error) return;
  text_.append(bytes, static_cast<std::size_t>(n));
  char_lens_.push_back(static_cast<std::size_t>(n));
  if (text_.size() >= kTrimAtBytes) trim();
}

void TypedBuffer::append_space() {
  text_.push_back(' ');
  char_lens_.push_back(1);
}

void TypedBuffer::backspace() {
  if (char_lens_.empty()) return;
  std::size_t n = char_lens_.back();
  char_lens_.pop_back();
  text_.resize(text_.size() > n ? text_.size() - n : 0);
}

void TypedBuffer::reset() {
  text_.clear();
  char_lens_.clear();
}

void TypedBuffer::trim() {
  // Back to the start of the character the cut falls in, so it stays whole.
  const std::size_t cut = utf8::char_start(text_, text_.size() - kKeepBytes);
  text_.erase(0, cut);
  // The lengths no longer line up with a text whose start was cut: after a trim, Backspace
  // reaches only what is typed next.
  char_lens_.clear();
}

std::optional<char32_t> event_to_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

}  // namespace wendro::text_expander

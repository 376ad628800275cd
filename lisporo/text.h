// The engine's text helpers over base/utf8: fast paths for ASCII (most of what the engine sees),
// upper-casing, and the character questions the rules ask. Text inside the engine is always valid
// UTF-8: `sanitize` makes it so at the door, so `next` can decode without checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lisporo::text {

// Replaces every invalid UTF-8 sequence by U+FFFD, so the rest of the engine never meets one.
std::string sanitize(std::string_view s);
bool is_valid(std::string_view s);

// Decodes the code point at s[i] and moves i past it; s must be valid UTF-8.
char32_t next(std::string_view s, size_t& i);
void append(std::string& out, char32_t c);
std::string encode(char32_t c);

// Full Unicode case mappings (ICU), with a fast path for ASCII.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
bool is_lower(std::string_view s);  // lower(s) == s
bool is_upper(std::string_view s);  // upper(s) == s

// An ASCII letter, or a character above U+00A9 with the Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// The Unicode White_Space property.
bool is_space(char32_t c);
inline bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

size_t char_count(std::string_view s);
// The first code point of s ("" for an empty s), and the last n code points (all when fewer).
std::string_view first_char(std::string_view s);
std::string_view last_chars(std::string_view s, size_t n);
// The last code point of s, 0 for an empty s; `before_last` the one before it.
char32_t last_char(std::string_view s);
char32_t before_last_char(std::string_view s);
// s without its last code point.
std::string_view drop_last_char(std::string_view s);
// Whether s contains the code point c.
bool contains(std::u32string_view set, char32_t c);

}  // namespace lisporo::text

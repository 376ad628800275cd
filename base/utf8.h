// UTF-8 helpers on ICU, shared by the engines and the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendro::utf8 {

bool valid(std::string_view s);

// Decodes the code point at s[i] and advances i; invalid bytes yield U+FFFD and advance by one.
char32_t next(std::string_view s, size_t& i);

void append(std::string& out, char32_t cp);

// The first `count` code points of `s` (all of it when shorter); a cut never splits a character.
std::string prefix(std::string_view s, size_t count);

// Unicode White_Space at both ends removed.
std::string trim(std::string_view s);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_uppercase(char32_t cp);  // Unicode Uppercase
// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view s);
// The first code point replaced by its full upper-case mapping (which may be several code
// points), the rest unchanged.
std::string capitalize_first(std::string_view s);

}  // namespace wendro::utf8

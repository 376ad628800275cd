// UTF-8 helpers on ICU, shared by the engines and the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendro::utf8 {

bool valid(std::string_view s);

// The length of the well-formed sequence at s[i] (no overlong forms, surrogates or code points past
// U+10FFFF), or 0 when none starts there. Then `*maximal_prefix`, when asked for, is the length of
// the longest start of a well-formed sequence there (at least 1): the bytes one U+FFFD stands for.
size_t sequence_length(std::string_view s, size_t i, size_t* maximal_prefix = nullptr);

// `s` with every maximal ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view s);

// Text that arrives in pieces (a language model's tokens): a character split over pieces comes out
// whole once its last byte has arrived; bytes that can never form one become U+FFFD.
class LossyStream {
 public:
  std::string feed(std::string_view bytes);

 private:
  std::string pending_;
};

// Decodes the code point at s[i] and advances i; invalid bytes yield U+FFFD and advance by one.
char32_t next(std::string_view s, size_t& i);

void append(std::string& out, char32_t cp);

// Code points of `s` as next() reads them (an invalid byte counts as one).
size_t length(std::string_view s);

// `i` moved back to the first byte of the character it falls inside (continuation bytes skipped).
size_t char_start(std::string_view s, size_t i);

// The first `count` code points of `s` (all of it when shorter); a cut never splits a character.
std::string prefix(std::string_view s, size_t count);
// The last `count` code points of `s` (all of it when shorter).
std::string suffix(std::string_view s, size_t count);

// Unicode White_Space at both ends removed.
std::string trim(std::string_view s);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_uppercase(char32_t cp);  // Unicode Uppercase
// Every occurrence of `from` (not empty) replaced by `to`, left to right; what `to` brings in is
// not searched again.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view s);
// The first code point replaced by its full upper-case mapping (which may be several code
// points), the rest unchanged.
std::string capitalize_first(std::string_view s);

}  // namespace wendro::utf8

/*
 * Answers questions about UTF-8 text and changes its case, working on views without decoding more
 * than needed. Case work first tests for pure ASCII and handles that byte by byte; other text goes
 * to the base library for lower case and to ICU, through one shared case map, for upper case. The
 * functions for the end of a string build on last_chars, which steps back over continuation bytes.
 * Apart from sanitize and is_valid, the decoding and slicing functions rely on valid UTF-8, so
 * outside text has to pass through sanitize first.
 */
#include "lisporo/text.h"

#include "base/utf8.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace lisporo::text {
namespace {

bool all_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale's case mappings; ICU allows one map to serve every thread.
const UCaseMap* case_map() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // map needs no lock.
  static const std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &err));
  }();
  return map.get();
}

// Tries a buffer slightly larger than the input. Upper-casing can lengthen text: five "ΐ" are 10
// bytes and become 30, which overflows the first 18. ICU then reports the length needed, and the
// second attempt uses exactly that.
template <typename Fn>
std::string map_case(std::string_view s, Fn fn) {
  std::string out(s.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                   static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    // An exact fit leaves no room for a terminator, which ICU reports as a warning and not a
    // failure, so it passes here. On a real error the text comes back unchanged.
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(s);
}

}  // namespace

std::string sanitize(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) wendro::utf8::append(out, wendro::utf8::next(s, i));
  return out;
}

bool is_valid(std::string_view s) { return wendro::utf8::valid(s); }

// The lead byte gives the length n, and 0x7F >> n masks off its length bits. For "é", bytes C3 A9,
// n is 2: C3 & 1F is 3, and (3 << 6) | 29 is E9. i must be inside s and at a lead byte.
char32_t next(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n && i + k < s.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n;
  return c;
}

void append(std::string& out, char32_t c) { wendro::utf8::append(out, c); }

std::string encode(char32_t c) {
  std::string s;
  append(s, c);
  return s;
}

std::string lower(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return wendro::utf8::to_lower(s);
}

std::string upper(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  return map_case(s, ucasemap_utf8ToUpper);
}

// Text without letters, such as "12" or "", is both lower and upper, so a true answer does not
// mean that s has a small letter.
bool is_lower(std::string_view s) {
  if (all_ascii(s)) {
    for (char c : s) {
      if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
  }
  return lower(s) == s;
}

bool is_upper(std::string_view s) {
  if (all_ascii(s)) {
    for (char c : s) {
      if (c >= 'a' && c <= 'z') return false;
    }
    return true;
  }
  return upper(s) == s;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  // U+00AA is the first alphabetic character beyond ASCII, so anything below it is answered
  // without a lookup.
  return c >= 0xAA && wendro::utf8::is_alphabetic(c);
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return wendro::utf8::is_white_space(c);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx; counting the others gives 4 for the five bytes of
  // "café".
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view first_char(std::string_view s) {
  if (s.empty()) return s;
  size_t i = 0;
  next(s, i);
  return s.substr(0, i);
}

// The inner loop moves from a continuation byte back to its lead byte, so the cut never splits a
// character. The result is a view into s and lives only as long as its text.
std::string_view last_chars(std::string_view s, size_t n) {
  size_t i = s.size();
  while (i > 0 && n > 0) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    --n;
  }
  return s.substr(i);
}

char32_t last_char(std::string_view s) {
  std::string_view tail = last_chars(s, 1);
  if (tail.empty()) return 0;
  size_t i = 0;
  return next(tail, i);
}

// For a single character the shortened view is empty, so the answer is 0, as it is for an empty s.
char32_t before_last_char(std::string_view s) { return last_char(drop_last_char(s)); }

std::string_view drop_last_char(std::string_view s) {
  return s.substr(0, s.size() - last_chars(s, 1).size());
}

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

}  // namespace lisporo::text

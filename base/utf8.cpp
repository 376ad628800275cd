/*
 * Walks UTF-8 by character to check, repair, cut, trim and change the case of text.
 * sequence_length decides whether a well-formed character starts at an index; the repairing and
 * validating functions and next() build on it, and counting, prefix cuts and trimming build on
 * next(). Ill-formed bytes still move a decoding walk on by at least one byte, so its loops end.
 * ICU supplies the character properties and case mappings.
 */
#include "base/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wendro::utf8 {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Returns the length of the well-formed character at i, or 0 if there is none; i must be below
// s.size(). maximal_prefix receives the bytes that count as one error, at least 1. For E6 97 78
// the lead sets len to 3, 97 raises consumed to 2 and 78 fails, so the result is 0 with a prefix
// of 2.
size_t sequence_length(std::string_view s, size_t i, size_t* maximal_prefix) {
  size_t ignored;
  size_t& consumed = maximal_prefix ? *maximal_prefix : ignored;
  const auto c = static_cast<unsigned char>(s[i]);
  consumed = 1;
  if (c < 0x80) return 1;
  // The second byte's range depends on the lead byte; that is what rules out overlong forms,
  // surrogates and code points past U+10FFFF.
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    len = 3;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    // 80 to C1 and F5 to FF begin no character.
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has a range set by the lead; later ones just need the top bits 10. E0
    // 80 fails here with consumed still 1, so 80 is judged again on its own.
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
    consumed = k + 1;
  }
  return len;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t maximal = 0;
    if (size_t n = sequence_length(s, i, &maximal)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += maximal;
    }
  }
  return out;
}

// pending_ carries the unfinished start of a character from one call to the next, three bytes at
// most; everything before it is returned now.
std::string LossyStream::feed(std::string_view bytes) {
  pending_.append(bytes);
  const std::string_view s = pending_;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t maximal = 0;
    if (size_t n = sequence_length(s, i, &maximal)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    // A good start that reaches the end: the rest of this character comes with a later piece.
    if (lead >= 0xC2 && lead <= 0xF4 && i + maximal == s.size()) break;
    out += kReplacement;
    i += maximal;  // the offending byte starts over
  }
  // s views pending_, so the erase has to wait until the loop is done with it.
  pending_.erase(0, i);
  return out;
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Decodes the character at i and moves i past it. In ill-formed text it gives U+FFFD and moves one
// byte, not the maximal prefix: E6 97 at the end counts as two characters here, while lossy()
// writes one replacement.
char32_t next(std::string_view s, size_t& i) {
  size_t n = sequence_length(s, i);
  if (!n) {
    ++i;
    return 0xFFFD;
  }
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The mask keeps the lead byte's payload bits. For C3 A9, n is 2, C3 & 1F is 3, and (3 << 6) |
  // 29 gives E9, all in hex.
  char32_t cp = n == 1 ? c : (c & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Expects a valid code point, as none is checked. U+65E5 takes the three-byte branch: its bits
// split into 6, 17 and 25 hex, giving E6 97 A5.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_uppercase(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

// Steps back over continuation bytes without decoding; an i at or past the end comes back
// unchanged.
size_t char_start(std::string_view s, size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string suffix(std::string_view s, size_t count) {
  size_t i = s.size();
  // i - 1 is the last byte of the character before i, and char_start finds its first. A count
  // beyond the text stops at 0 and yields all of it.
  for (size_t n = 0; i > 0 && n < count; ++n) i = char_start(s, i - 1);
  return std::string(s.substr(i));
}

std::string prefix(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < count; ++n) next(s, i);
  return std::string(s.substr(0, i));
}

std::string trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    if (!is_white_space(next(s, i))) {
      begin = at;
      break;
    }
    // Needed when all is white space: begin then reaches s.size() and the result is empty.
    begin = i;
  }
  // Scan forward again and remember where the last non-space code point ends.
  end = begin;
  for (size_t i = begin; i < s.size();) {
    if (!is_white_space(next(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  // An empty `from` would match at 0 for ever, so it is tested first and the text stays as it is.
  for (std::size_t at; !from.empty() && (at = s.find(from)) != std::string_view::npos;) {
    out.append(s.substr(0, at));
    out.append(to);
    s.remove_prefix(at + from.size());
  }
  out.append(s);
  return out;
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string capitalize_first(std::string_view s) {
  if (s.empty()) return {};
  size_t i = 0;
  char32_t first = next(s, i);
  std::string head;
  append(head, first);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(head));
  // Upper case may be longer than the original, as "ß" becomes "SS", so the result is built anew
  // and the untouched rest appended.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.append(s.substr(i));
  return out;
}

}  // namespace wendro::utf8

/*
 * Decodes JSON strings for the table readers. A string without a backslash comes out as a view of
 * the caller's source text; one with a backslash is built by `unescape` and stored in the arena.
 * The scan runs over the padded copy that simdjson parses, and positions found there are carried
 * over to the source, so the two must hold the same bytes.
 */
#include "lisporo/json.h"

#include <cstring>
#include <string>

#include "lisporo/text.h"

namespace lisporo::json {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves `p` past the digits only on success; after a failure `out` may hold a partial value.
bool read_hex4(const char*& p, const char* end, unsigned& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(p[k]);
    if (v < 0) return false;
    out = out * 16 + static_cast<unsigned>(v);
  }
  p += 4;
  return true;
}

}  // namespace

bool unescape(const char* p, const char* end, std::string& out) {
  while (p < end) {
    char c = *p++;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (p == end) return false;
    char e = *p++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp;
        if (!read_hex4(p, end, cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
          p += 2;
          if (!read_hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        text::append(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool Reader::ends_with_brace() const {
  size_t end = source_.find_last_not_of(" \t\r\n");
  return end != std::string_view::npos && source_[end] == '}';
}

bool Reader::text(simdjson::ondemand::raw_json_string raw, std::string_view& out) {
  // `raw` points just past the opening quote inside the padded copy; the parser has already
  // checked that the string is closed, so the scan stops inside the buffer.
  const char* begin = raw.raw();
  const char* p = begin;
  bool escaped = false;
  while (*p != '"') {
    if (*p == '\\') {
      escaped = true;
      // Steps over the escaped character as well, so an escaped quote does not end the scan.
      ++p;
    }
    ++p;
  }
  if (!escaped) {
    // `begin` lies in the padded copy, which goes away with the reader; the same offset in the
    // source gives a view that outlasts it.
    size_t offset = static_cast<size_t>(begin - padded_.data());
    out = source_.substr(offset, static_cast<size_t>(p - begin));
    return true;
  }
  std::string value;
  if (!unescape(begin, p, value)) return false;
  out = arena_.store(value);
  if (value.empty()) out = std::string_view();
  return true;
}

}  // namespace lisporo::json

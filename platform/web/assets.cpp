/*
 * Finds the entry for a request path in a sorted table, unpacks its Brotli stream and names its
 * media type, and builds the Content-Security-Policy text for a page. resolve_asset() does the
 * first part through find(), brotli_decompress() and content_type_for(). The policy has to be
 * built from the body that resolve_asset() returns, because the style hashes must cover the exact
 * bytes the browser gets. Failures come back as values: none, an error result or an empty string.
 */
#include "platform/web/assets.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <sodium.h>

#include "base/utf8.h"

namespace wendro::platform {

// Binary search, so an entry out of key order could be missed without any error. lower_bound gives
// the first key not below the wanted one, which is why equality is still checked.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<std::uint8_t, 4096> in_buf{}, out_buf{};
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Input is refilled only when the decoder asks for more. When it stopped because out_buf was
    // full, next_in and avail_in keep their place and only the output buffer starts afresh.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == size) break;  // truncated stream
      std::size_t n = std::min(in_buf.size(), size - offset);
      std::copy_n(data + offset, n, in_buf.data());
      offset += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(st);
  // Bytes after the end of the stream make it as invalid as a broken one.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || offset != size) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end stays as it is, and so does a bad
    // pair such as "%zz". "%2F" gives 2 * 16 + 15 = 47, a "/".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The ending of the name decides first, in lower case only; the bytes are looked at when no ending
// matches.
std::string content_type_for(std::string_view name, std::string_view content) {
  auto ext = [&](std::string_view e) { return name.ends_with(e); };
  if (ext(".html") || ext(".htm")) return "text/html; charset=utf-8";
  if (ext(".js") || ext(".mjs")) return "text/javascript; charset=utf-8";
  if (ext(".css")) return "text/css; charset=utf-8";
  if (ext(".json") || ext(".map")) return "application/json";
  if (ext(".svg")) return "image/svg+xml";
  if (ext(".png")) return "image/png";
  if (ext(".jpg") || ext(".jpeg")) return "image/jpeg";
  if (ext(".gif")) return "image/gif";
  if (ext(".ico")) return "image/x-icon";
  if (ext(".webp")) return "image/webp";
  if (ext(".woff2")) return "font/woff2";
  if (ext(".woff")) return "font/woff";
  if (ext(".ttf")) return "font/ttf";
  if (ext(".wasm")) return "application/wasm";
  if (ext(".txt")) return "text/plain; charset=utf-8";
  // No known name: look at the bytes.
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (content.starts_with("GIF8")) return "image/gif";
  if (content.starts_with("<!DOCTYPE html") || content.starts_with("<!doctype html") ||
      content.starts_with("<html"))
    return "text/html; charset=utf-8";
  return "application/octet-stream";
}

Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  // Removed before decoding, so an encoded "%2F" at the end is not taken for the trailing slash.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = percent_decode(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  // For "/help" these are "/help", "/help.html", "/help/index.html" and "/index.html". The last
  // one answers unknown paths with the start page, so the error below is reached only when that
  // entry is missing or does not unpack either.
  const std::array<std::string, 4> candidates{"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                              "/index.html"};
  for (const auto& key : candidates) {
    const AssetEntry* e = table.find(key);
    if (!e) continue;
    auto body = brotli_decompress(e->data, e->size);
    if (!body) continue;
    ServedAsset a;
    a.key = key;
    // Must come before the body is set, since that may move the unpacked bytes away.
    a.content_type = content_type_for(key, *body);
    a.body = key.ends_with(".html") ? utf8::lossy(*body) : std::move(*body);
    return a;
  }
  return err(fmt::format("asset not found: {}", path));
}

std::string sha256_source(std::string_view bytes) {
  // sodium_init() returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", b64);
}

// Hashes the text between the ">" of the opening tag and "</style>" untouched, white space
// included, as the browser does. An element that is never closed ends the search.
std::vector<std::string> inline_style_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = html.find("<style", pos);
    if (open == std::string_view::npos) break;
    std::size_t start = html.find('>', open);
    if (start == std::string_view::npos) break;
    ++start;
    std::size_t end = html.find("</style>", start);
    if (end == std::string_view::npos) break;
    out.push_back(sha256_source(html.substr(start, end - start)));
    // 8 is the length of "</style>".
    pos = end + 8;
  }
  return out;
}

// With an empty `page_html`, or a page without inline styles, style-src is just 'self'; otherwise
// each hash follows it after a space.
std::string content_security_policy(std::uint16_t port, std::string_view page_html) {
  std::string styles = "'self'";
  for (const auto& h : inline_style_hashes(page_html)) styles += " " + h;
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src {}; img-src 'self'; font-src 'self'; "
      "connect-src 'self' ws://127.0.0.1:{}; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'",
      styles, port);
}

}  // namespace wendro::platform

// The pages compiled into the program: a constant table of Brotli streams keyed by web path, and
// how a request path finds its entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wendro::platform {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/main-XXXXXXXX.js", ...
  const unsigned char* data;
  std::size_t size;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  // "'sha256-<base64>'" of every script asset, the form a security policy lists them in.
  std::span<const std::string_view> script_hashes;
  const AssetEntry* find(std::string_view key) const;
};

// The table built into the program from web/dist at build time.
const AssetTable& embedded_assets();

struct ServedAsset {
  std::string key;           // the entry that answered
  std::string content_type;  // media type of the response
  std::string body;          // unpacked bytes
};

// Drops one trailing "/", percent-decodes, drops one leading "/"; an empty path is "index.html".
// Tries "/<path>", "/<path>.html", "/<path>/index.html" and "/index.html"; an entry that does not
// decode counts as missing. Pages (".html") pass as UTF-8 text with invalid sequences replaced.
// `path` must not carry a query or fragment.
Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path);

// Unpacks one Brotli stream; none when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view name, std::string_view content);

// "'sha256-<base64>'" of the text of every <style> element of a page.
std::vector<std::string> inline_style_hashes(std::string_view html);
std::string sha256_source(std::string_view bytes);

// The policy every response carries: everything from the program's own origin only (the bridge's
// WebSocket named explicitly), plus the page's own inline style elements by hash.
std::string content_security_policy(std::uint16_t port, std::string_view page_html);

}  // namespace wendro::platform

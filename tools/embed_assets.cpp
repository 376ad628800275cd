// Packs a built web directory into the program: every file is compressed as one Brotli stream into
// <blob dir>/<n>.br, and <out.cpp> defines the asset table over those files with .incbin, keyed by
// web path ("/index.html") in sorted order, with the SHA-256 source hashes of the scripts in the
// order a security policy lists them (script_order below).
//
//   embed_assets <web dir> <out.cpp> <blob dir>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

static bool write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_file(p) == text) return true;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

static std::string base64(const unsigned char* data, std::size_t n) {
  std::string b(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b.data(), b.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  b.resize(b.size() - 1);
  return b;
}

static std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The script that a page loads: the src of its first <script> element, or empty.
static std::string page_script(const std::string& html) {
  std::size_t tag = html.find("<script");
  if (tag == std::string::npos) return {};
  std::size_t src = html.find("src=\"", tag);
  if (src == std::string::npos || src > html.find('>', tag)) return {};
  src += 5;
  return html.substr(src, html.find('"', src) - src);
}

// The scripts in the order their hashes are listed: the settings page's (index.html), the framework
// module (the chunk that imports no other script), the overlay's, the shared page modules (chunks
// the overlay imports that import another), the snippet form's; any other script (the settings
// window's lazily loaded views and what only they share) after them, in path order.
static std::vector<std::string> script_order(
    const std::vector<std::pair<std::string, fs::path>>& files) {
  std::vector<std::string> scripts, chunks_alone, chunks_shared, order;
  std::array<std::string, 3> pages;
  std::map<std::string, std::string> text_of;
  const std::array<const char*, 3> page_keys = {"/index.html", "/overlay.html", "/snippets.html"};
  for (const auto& [key, path] : files) {
    if (key.ends_with(".js")) {
      scripts.push_back(key);
      text_of[key] = read_file(path);
    }
    for (std::size_t p = 0; p < page_keys.size(); ++p)
      if (key == page_keys[p]) pages[p] = page_script(read_file(path));
  }
  auto is_page = [&](const std::string& key) {
    return std::find(pages.begin(), pages.end(), key) != pages.end();
  };
  auto imports = [&](const std::string& from, const std::string& key) {
    auto it = text_of.find(from);
    return from != key && it != text_of.end() &&
           it->second.find("./" + fs::path(key).filename().string()) != std::string::npos;
  };
  for (const auto& key : scripts) {
    if (is_page(key)) continue;
    bool imports_any = std::any_of(scripts.begin(), scripts.end(),
                                   [&](const std::string& other) { return imports(key, other); });
    if (!imports_any)
      chunks_alone.push_back(key);
    else if (imports(pages[1], key))
      chunks_shared.push_back(key);
  }
  auto take = [&](const std::string& key) {
    if (!key.empty() && std::find(order.begin(), order.end(), key) == order.end())
      order.push_back(key);
  };
  take(pages[0]);
  for (const auto& k : chunks_alone) take(k);
  take(pages[1]);
  for (const auto& k : chunks_shared) take(k);
  take(pages[2]);
  for (const auto& k : scripts) take(k);
  return order;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <web dir> <out.cpp> <blob dir>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path web = argv[1], out_cpp = argv[2], blobs = argv[3];
  fs::create_directories(blobs);

  std::vector<std::pair<std::string, fs::path>> files;
  for (auto& e : fs::recursive_directory_iterator(web)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), web).generic_string();
    if (rel.front() == '.') continue;  // build stamps
    files.emplace_back("/" + rel, e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "embed_assets: no files in " << web << "\n";
    return 1;
  }

  std::ostringstream asm_part, table, hashes;
  unsigned char content_digest[crypto_generichash_BYTES];
  crypto_generichash_state all;
  crypto_generichash_init(&all, nullptr, 0, sizeof content_digest);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [key, path] = files[i];
    std::string raw = read_file(path);
    std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
    std::string packed(cap ? cap : 64, '\0');
    std::size_t packed_size = packed.size();
    bool text = key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &packed_size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::cerr << "embed_assets: compression failed for " << key << "\n";
      return 1;
    }
    packed.resize(packed_size);
    fs::path blob = blobs / (std::to_string(i) + ".br");
    if (!write_if_changed(blob, packed)) {
      std::cerr << "embed_assets: cannot write " << blob << "\n";
      return 1;
    }
    crypto_generichash_update(&all, reinterpret_cast<const unsigned char*>(packed.data()),
                              packed.size());
    std::string sym = "wendro_asset_" + std::to_string(i);
    asm_part << "    \".balign 16\\n" << sym << ":\\n.incbin \\\"" << fs::absolute(blob).string()
             << "\\\"\\n\"\n";
    table << "    {" << cpp_string(key) << ", " << sym << ", " << packed.size() << "},\n";
  }
  crypto_generichash_final(&all, content_digest, sizeof content_digest);

  const std::vector<std::string> scripts = script_order(files);
  for (const auto& key : scripts) {
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == key; });
    std::string raw = read_file(file->second);
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hashes << "    \"'sha256-" << base64(d, sizeof d) << "'\",\n";
  }

  std::ostringstream cpp;
  // The digest of the packed bytes makes this file change whenever any asset does, so the object
  // that pulls the blobs in is rebuilt.
  cpp << "// Generated by embed_assets from " << web.string() << "; do not edit.\n"
      << "// content " << base64(content_digest, sizeof content_digest) << "\n"
      << "#include \"platform/web/assets.h\"\n\n#include <array>\n\n"
      << "__asm__(\".section .rodata\\n\"\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    cpp << "    \".global wendro_asset_" << i << "\\n\"\n";
  cpp << asm_part.str() << "    \".previous\\n\");\n\n"
      << "extern \"C\" {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    cpp << "extern const unsigned char wendro_asset_" << i << "[];\n";
  cpp << "}\n\nnamespace wendro::platform {\nnamespace {\n"
      << "const AssetEntry kEntries[] = {\n" << table.str() << "};\n"
      << "const std::array<std::string_view, " << scripts.size() << "> kScriptHashes = {\n"
      << hashes.str() << "};\n"
      << "}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table{kEntries, kScriptHashes};\n"
      << "  return table;\n}\n\n}  // namespace wendro::platform\n";
  // Written every time: this runs only when the pages changed, and the object must follow.
  std::ofstream out(out_cpp, std::ios::binary | std::ios::trunc);
  out << cpp.str();
  if (!out) {
    std::cerr << "embed_assets: cannot write " << out_cpp << "\n";
    return 1;
  }
  return 0;
}

// The asset table: how request paths find their entry, what a broken entry does, and that the
// pages built into the program refer only to entries that exist.
#include <brotli/encode.h>

#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/web/assets.h"

namespace wendro::platform {
namespace {

// Packs made-up files with Brotli into small tables and resolves request paths against them, then
// turns to the table built into the program. Raw text runs through pack into the blobs of a Table,
// whose table member goes to resolve_asset so that key, content type and body can be compared. The
// built-in table is read the other way: its entries are decompressed, their text is searched for
// references, and the scripts' hashes are compared with script_hashes. A Table must live as long
// as its table is in use, since the entries point into it.
std::string pack(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A table made in the test: keys and unpacked contents, packed here.
class Table {
 public:
  explicit Table(std::vector<std::pair<std::string, std::string>> files) {
    std::sort(files.begin(), files.end());
    for (auto& [key, raw] : files) {
      keys_.push_back(key);
      // Content that starts with BROKEN is stored as it is, which gives an entry that can be found
      // but does not decode.
      blobs_.push_back(raw.starts_with("BROKEN") ? raw : pack(raw));
    }
    // A second loop, because the entries take pointers into the strings of blobs_. Growing that
    // vector moves its strings, and a short string keeps its characters inside itself, so a
    // pointer taken in the first loop could be left dangling.
    for (std::size_t i = 0; i < keys_.size(); ++i)
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()),
                          blobs_[i].size()});
    table.entries = entries_;
  }
  AssetTable table;

 private:
  std::vector<std::string> keys_, blobs_;
  std::vector<AssetEntry> entries_;
};

TEST(AssetResolverTest, PathsFallBackToPagesAndFinallyToTheSettingsPage) {
  Table t(std::vector<std::pair<std::string, std::string>>{{"/index.html", "<html>settings</html>"},
           {"/overlay.html", "<html>overlay</html>"},
           {"/help/index.html", "<html>help</html>"},
           {"/assets/app-1.js", "export {}"},
           {"/logo.png", "\x89PNG\r\n\x1a\nrest"},
           {"/broken.html", "BROKEN not brotli"}});
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // %6C is the letter l, so the fifth row needs the path decoded before the lookup. An unknown
  // path is a success that yields the settings page, and the content type follows the entry found,
  // not the path asked for: /assets/unknown-2.js comes back as text/html.
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/overlay", "/overlay.html", "text/html; charset=utf-8"},
      {"/overlay/", "/overlay.html", "text/html; charset=utf-8"},
      {"/over%6Cay.html", "/overlay.html", "text/html; charset=utf-8"},
      {"/help", "/help/index.html", "text/html; charset=utf-8"},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript; charset=utf-8"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/assets/unknown-2.js", "/index.html", "text/html; charset=utf-8"},
      {"/broken.html", "/index.html", "text/html; charset=utf-8"},  // does not decode
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(t.table, c.path);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
  }
  EXPECT_EQ(resolve_asset(t.table, "/overlay")->body, "<html>overlay</html>");

  Table no_index(std::vector<std::pair<std::string, std::string>>{{"/overlay.html", "x"}});
  EXPECT_FALSE(resolve_asset(no_index.table, "/missing").ok());
}

TEST(AssetResolverTest, PagesPassAsTextWithInvalidBytesReplaced) {
  // C3 A9 is a complete two-byte character and stays. FF cannot occur in UTF-8 and becomes one
  // replacement character, EF BF BD. E2 82 is the start of a three-byte character cut off by the
  // end of the text, and the pair becomes one replacement, not two.
  Table t(std::vector<std::pair<std::string, std::string>>{{"/index.html", "ok \xC3\xA9 bad \xFF end \xE2\x82"}, {"/blob.bin", "\xFF\xFE"}});
  EXPECT_EQ(resolve_asset(t.table, "/")->body, "ok \xC3\xA9 bad \xEF\xBF\xBD end \xEF\xBF\xBD");
  EXPECT_EQ(resolve_asset(t.table, "/blob.bin")->body, "\xFF\xFE") << "other files are bytes";
}

TEST(BrotliTest, OnlyCompleteStreamsDecode) {
  std::string text(20000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string packed = pack(text);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EXPECT_EQ(brotli_decompress(u(packed), packed.size()), text);
  EXPECT_FALSE(brotli_decompress(u(packed), packed.size() - 3)) << "truncated";
  std::string trailing = packed + "xyz";
  EXPECT_FALSE(brotli_decompress(u(trailing), trailing.size())) << "bytes after the stream";
  std::string empty = pack("");
  // Empty content still packs to a stream, and decoding it has to give an empty string, not the
  // empty optional that means failure.
  EXPECT_EQ(brotli_decompress(u(empty), empty.size()), "");
}

TEST(ContentSecurityPolicyTest, OwnOriginOnlyPlusThePagesInlineStyles) {
  std::string page = "<style>html{margin:0}</style><p>x</p><style media=\"a\">b{}</style>";
  auto hashes = inline_style_hashes(page);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], sha256_source("html{margin:0}"));
  std::string csp = content_security_policy(4711, page);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The semicolon is part of the search, so nothing may follow 'self' in this directive. The style
  // directive is pinned the same way, with the hashes in page order.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' " + hashes[0] + " " + hashes[1] + ";"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:4711;"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  EXPECT_EQ(csp.find("*"), std::string::npos);
}

TEST(EmbeddedAssetsTest, EveryReferenceOfThePagesAndScriptsResolves) {
  const AssetTable& table = embedded_assets();
  for (const char* page : {"/index.html", "/overlay.html", "/snippets.html"})
    ASSERT_NE(table.find(page), nullptr) << page;
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));

  std::size_t scripts = 0;
  // Takes quoted src and href values that start with a slash, with the path as group 1. The
  // backslash after the group is needed, since a closing parenthesis directly followed by a quote
  // would end the raw string.
  const std::regex html_ref(R"((?:src|href)=\"(/[^\"]*)\")");
  const std::regex js_ref(R"((?:from\s*|import\s*\(?\s*)[\"'](/[^\"']+)[\"'])");
  for (const auto& e : table.entries) {
    auto body = brotli_decompress(e.data, e.size);
    ASSERT_TRUE(body) << e.key << " does not decode";
    const bool html = e.key.ends_with(".html"), js = e.key.ends_with(".js");
    scripts += js;
    if (!html && !js) continue;
    const std::regex& re = html ? html_ref : js_ref;
    for (std::sregex_iterator it(body->begin(), body->end(), re), end; it != end; ++it)
      EXPECT_NE(table.find((*it)[1].str()), nullptr) << e.key << " refers to " << (*it)[1];
  }
  EXPECT_GT(scripts, 0u);
  EXPECT_EQ(table.script_hashes.size(), scripts);
  // A quoted hash source has 53 characters: 32 digest bytes make 44 in base64, and the opening
  // quote with sha256- adds 8, the closing quote 1.
  for (auto h : table.script_hashes) EXPECT_EQ(h.size(), 53u) << h;

  // The pages carry their style sheets inline (the overlay its own rules too); the policy allows
  // each of them by hash.
  auto overlay = resolve_asset(table, "/overlay.html");
  EXPECT_EQ(inline_style_hashes(overlay->body).size(), 2u);
  for (const char* page : {"/index.html", "/overlay.html", "/snippets.html"}) {
    auto html = resolve_asset(table, page);
    auto policy = content_security_policy(47816, html->body);
    auto hashes = inline_style_hashes(html->body);
    EXPECT_FALSE(hashes.empty()) << page;
    for (const auto& h : hashes) EXPECT_NE(policy.find(h), std::string::npos) << page << " " << h;
  }
}

// The hashes name, in this order, the settings page's script, the framework module, the overlay's
// script, the shared page module and the snippet form's script; none is empty.
TEST(EmbeddedAssetsTest, ScriptHashesInThePagesOrder) {
  const AssetTable& table = embedded_assets();
  // Gives an empty string for a key that is missing or does not decode. A missing key is reported
  // with EXPECT, because ASSERT returns without a value and does not compile in a lambda that
  // returns one.
  auto body = [&](const std::string& key) {
    const AssetEntry* e = table.find(key);
    EXPECT_NE(e, nullptr) << key;
    auto text = e ? brotli_decompress(e->data, e->size) : std::nullopt;
    return text ? *text : std::string();
  };
  auto script_of = [&](const std::string& page) {
    const std::string html = body(page);
    std::smatch m;
    // A page without a matching script element gives an empty name, which the check for empty
    // names near the end reports.
    return std::regex_search(html, m, std::regex(R"(<script[^>]*src=\"([^\"]+)\")")) ? m[1].str()
                                                                                : std::string();
  };
  const std::string settings = script_of("/index.html"), overlay = script_of("/overlay.html"),
                    form = script_of("/snippets.html");
  auto file_name = [](const std::string& key) { return key.substr(key.rfind('/') + 1); };
  std::vector<std::string> scripts;
  for (const auto& e : table.entries)
    if (std::string(e.key).ends_with(".js")) scripts.push_back(std::string(e.key));
  // A plain text search, not a parser: a script counts as importing another when ./ and the
  // other's file name occur anywhere in it. Its own name is left out, so a script that mentions
  // itself can still pass as importing nothing.
  auto imports = [&](const std::string& from, const std::string& key) {
    return from != key && body(from).find("./" + file_name(key)) != std::string::npos;
  };
  // The framework module imports no other script; the shared page modules (the command wrappers,
  // the icons) are what the overlay imports besides it.
  std::vector<std::string> framework, shared;
  // The page scripts are set aside first. Of the others, one that imports nothing goes to
  // framework, and one that imports something and is imported by the overlay goes to shared. The
  // rest stay out of both lists and are compared without order at the end.
  for (const auto& key : scripts) {
    if (key == settings || key == overlay || key == form) continue;
    bool any = std::any_of(scripts.begin(), scripts.end(),
                           [&](const std::string& other) { return imports(key, other); });
    if (!any) framework.push_back(key);
    else if (imports(overlay, key)) shared.push_back(key);
  }
  ASSERT_EQ(framework.size(), 1u);
  ASSERT_FALSE(shared.empty());
  for (const auto& key : shared) ASSERT_TRUE(imports(key, framework[0])) << key;

  // The pages and the modules they share in their order, then every other script once; no entry
  // is empty.
  std::vector<std::string> in_order = {settings, framework[0], overlay};
  // shared was filled in table order, so several shared modules must have their hashes in that
  // order too.
  in_order.insert(in_order.end(), shared.begin(), shared.end());
  in_order.push_back(form);
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    EXPECT_FALSE(in_order[i].empty()) << i;
    EXPECT_EQ(table.script_hashes[i], sha256_source(body(in_order[i]))) << in_order[i];
  }
  std::vector<std::string> rest_expected, rest_listed;
  for (const auto& key : scripts)
    if (std::find(in_order.begin(), in_order.end(), key) == in_order.end())
      rest_expected.push_back(sha256_source(body(key)));
  for (std::size_t i = in_order.size(); i < table.script_hashes.size(); ++i)
    rest_listed.emplace_back(table.script_hashes[i]);
  // No order is required of the remaining hashes, so both lists are sorted; a repeated or left-out
  // hash still shows as a difference.
  std::sort(rest_expected.begin(), rest_expected.end());
  std::sort(rest_listed.begin(), rest_listed.end());
  EXPECT_EQ(rest_listed, rest_expected);
}

}  // namespace
}  // namespace wendro::platform

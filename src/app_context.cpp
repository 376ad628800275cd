/*
 * Reports the application in front, with its bundle id and name reduced to valid UTF-8. Both texts
 * go through system_text, which ends them at the first zero byte and replaces malformed text with
 * an empty string, so to_json is given well-formed strings from here. The AppHandle overload only
 * supplies the workspace.
 */
#include "src/app_context.h"

#include <cstring>

#include "src/app_state.h"

namespace wendro {

json::Json to_json(const FrontmostApp& app) {
  json::Json j = json::Json::object();
  j["bundleId"] = app.bundle_id;
  j["name"] = app.name;
  return j;
}

namespace app_context {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // n counts the bytes after the lead byte, so the last one is at i + n. A text holding only E2
    // 82 has n = 2 and size 2, and is refused as cut short.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string system_text(const std::string& text) {
  std::string s(text.c_str());  // up to the first zero byte
  return valid_utf8(s) ? s : std::string();
}

std::optional<FrontmostApp> get_frontmost_app(platform::Workspace& workspace) {
  auto front = workspace.frontmost();
  if (!front) return std::nullopt;
  FrontmostApp app{system_text(front->bundle_id), system_text(front->name)};
  // One usable text is enough; the result is empty only when both are.
  if (app.bundle_id.empty() && app.name.empty()) return std::nullopt;
  return app;
}

std::optional<FrontmostApp> get_frontmost_app(const AppHandle& app) {
  return get_frontmost_app(app.platform().workspace());
}

}  // namespace app_context
}  // namespace wendro

/*
 * Asks the platform's workspace which application is in front, cleans its identifier and name with
 * system_text, and returns them as a record that to_json can turn into JSON.
 */
#include "src/dictation/frontmost_app.h"

#include <cstring>

#include "base/utf8.h"
#include "src/app/app_state.h"
#include "src/store/json.h"

namespace wendro {

json::Json to_json(const FrontmostApp& app) {
  json::Json j = json::Json::object();
  j["bundleId"] = app.bundle_id;
  j["name"] = app.name;
  return j;
}

namespace app_context {

std::string system_text(const std::string& text) {
  std::string s(text.c_str());  // up to the first zero byte
  return utf8::valid(s) ? s : std::string();
}

std::optional<FrontmostApp> get_frontmost_app(platform::Workspace& workspace) {
  auto front = workspace.frontmost();
  if (!front) return std::nullopt;
  FrontmostApp app{system_text(front->bundle_id), system_text(front->name)};
  // Checked after the cleaning, so an application whose two texts were both unreadable counts as
  // none, while one usable text is enough.
  if (app.bundle_id.empty() && app.name.empty()) return std::nullopt;
  return app;
}

std::optional<FrontmostApp> get_frontmost_app(const AppHandle& app) {
  return get_frontmost_app(app.platform().workspace());
}

}  // namespace app_context
}  // namespace wendro

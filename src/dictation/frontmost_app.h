// Which application is in front, so that a dictation can switch to the mode whose application
// rules name it and the pages can offer it when a mode's rules are edited.
#pragma once

#include <optional>
#include <string>

#include "platform/workspace.h"
#include "src/store/json.h"

namespace wendro {

class AppHandle;

struct FrontmostApp {
  std::string bundle_id;  // "" when the application has none
  std::string name;       // localised name, "" when unknown
  bool operator==(const FrontmostApp&) const = default;
};

// {"bundleId": ..., "name": ...}
json::Json to_json(const FrontmostApp& app);

namespace app_context {

// None when there is no application in front or when both its texts are empty.
std::optional<FrontmostApp> get_frontmost_app(platform::Workspace& workspace);
std::optional<FrontmostApp> get_frontmost_app(const AppHandle& app);

// A text the system reported, as the records carry it: the bytes up to the first zero byte, or ""
// when they are not valid UTF-8.
std::string system_text(const std::string& text);

}  // namespace app_context
}  // namespace wendro

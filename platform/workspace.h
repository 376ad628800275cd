// The running applications: which one is in front, and bringing one to the front.
#pragma once

#include <optional>
#include <string>

namespace wendro::platform {

struct RunningApp {
  std::string bundle_id;  // "" when the system has none
  std::string name;       // localised name, "" when unknown
  int pid = -1;
  bool operator==(const RunningApp&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApp> frontmost() = 0;
  // Brings the application with that process id to the front, ignoring other applications.
  // False when no such application runs or the system refused.
  virtual bool activate(int pid) = 0;
};

}  // namespace wendro::platform

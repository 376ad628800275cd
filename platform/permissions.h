// The system's privacy permissions the pages check and ask for.
#pragma once

#include <optional>
#include <string_view>

namespace wendro::platform {

enum class Permission {
  Accessibility,
  Camera,
  FullDiskAccess,
  InputMonitoring,
  Microphone,
  ScreenRecording,
};

// "accessibility", "camera", "full_disk_access", "input_monitoring", "microphone",
// "screen_recording"
std::string_view permission_name(Permission permission);
std::optional<Permission> permission_from_name(std::string_view name);

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool check(Permission permission) = 0;
  // Asks the system (which may show its prompt) and returns at once with the state known now.
  virtual bool request(Permission permission) = 0;
  // Whether the system has settings panes where the user grants these permissions, which the
  // "open settings" commands open. A Linux desktop has none: nothing there asks the user.
  virtual bool has_settings_panes() const = 0;
};

}  // namespace wendro::platform

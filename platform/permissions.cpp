/*
 * Maps permissions to text names and back through one table, so both directions agree.
 */
#include "platform/permissions.h"

#include <array>
#include <utility>

namespace wendro::platform {

namespace {
constexpr std::array<std::pair<Permission, std::string_view>, 6> kPermissionNames{{
    {Permission::Accessibility, "accessibility"},
    {Permission::Camera, "camera"},
    {Permission::FullDiskAccess, "full_disk_access"},
    {Permission::InputMonitoring, "input_monitoring"},
    {Permission::Microphone, "microphone"},
    {Permission::ScreenRecording, "screen_recording"},
}};
}  // namespace

std::string_view permission_name(Permission permission) {
  for (auto& [p, n] : kPermissionNames)
    if (p == permission) return n;
  // A value cast from an integer outside the enum ends up here and yields an empty view.
  return "";
}

// The match is exact and case-sensitive: "camera" gives Permission::Camera, while "Camera" gives
// nullopt.
std::optional<Permission> permission_from_name(std::string_view name) {
  for (auto& [p, n] : kPermissionNames)
    if (n == name) return p;
  return std::nullopt;
}

}  // namespace wendro::platform

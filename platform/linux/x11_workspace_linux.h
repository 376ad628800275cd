// The running applications as an EWMH window manager tells them: the application in front is the
// owner of _NET_ACTIVE_WINDOW (_NET_WM_PID, the window's name, and as the bundle id the identifier
// the built-in modes use when it is a known application, else its WM_CLASS class), and activation
// asks the window manager to activate that process's top-most window.
// Also the permissions, answered from what the X server and the audio devices offer.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "platform/audio_host.h"
#include "platform/linux/linux_backends.h"
#include "platform/linux/x11_display_linux.h"
#include "platform/workspace.h"

namespace wendro::platform {

// Applications the built-in modes name by their macOS identifiers, with the names their Linux
// builds go by: window classes and instance names (WM_CLASS) and desktop file ids. An identifier
// with no names has no Linux build.
struct KnownApp {
  std::string_view identifier;
  std::array<std::string_view, 8> linux_names;
};
std::span<const KnownApp> known_apps();

// The identifier of the known application that goes by `linux_name` (ASCII letter case ignored, a
// ".desktop" ending dropped); none for any other application.
std::optional<std::string_view> known_app_identifier(std::string_view linux_name);

class X11Workspace : public Workspace {
 public:
  static Result<std::unique_ptr<X11Workspace>> open();
  ~X11Workspace() override;

  std::optional<RunningApp> frontmost() override;
  bool activate(int pid) override;

 private:
  explicit X11Workspace(x11::DisplayPtr display) : display_(display) {}
  std::mutex mutex_;  // guards display_ (one query at a time)
  x11::DisplayPtr display_;
};

// The permissions as the X server answers them: XTEST and RECORD read once from the display (an
// X server does not change its extensions).
class X11Permissions : public LinuxPermissions {
 public:
  // `audio` lists the input devices (the host the capture records from).
  explicit X11Permissions(std::shared_ptr<AudioHost> audio);
};

}  // namespace wendro::platform

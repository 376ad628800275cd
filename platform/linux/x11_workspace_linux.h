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
#include "platform/linux/x11_display_linux.h"
#include "platform/permissions.h"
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

// What a Linux desktop really offers in place of the three permissions: nothing there asks the
// user for them, so each answers whether the thing it stands for works. The microphone: an input
// device that can record. Accessibility (pasting through synthetic keys): the X server's XTEST
// extension. Input monitoring (the keyboard taps): its RECORD extension. Without an X display
// neither extension is there. There are no settings panes to open.
class X11Permissions : public Permissions {
 public:
  // `audio` lists the input devices (the host the capture records from).
  explicit X11Permissions(std::shared_ptr<AudioHost> audio);
  bool check(Permission permission) override;
  // Nothing to ask: the same answer as check().
  bool request(Permission permission) override { return check(permission); }
  bool has_settings_panes() const override { return false; }

 private:
  std::shared_ptr<AudioHost> audio_;
  bool xtest_ = false, record_ = false;  // read once: an X server does not change its extensions
};

}  // namespace wendro::platform

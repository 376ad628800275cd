// The running applications as an EWMH window manager tells them: the application in front is the
// owner of _NET_ACTIVE_WINDOW (its WM_CLASS class as the bundle id, _NET_WM_PID, the window's
// name), and activation asks the window manager to activate that process's top-most window.
// Also the permissions, answered from what the X server offers.
#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/x11_display_linux.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

namespace wendro::platform {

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

// Key synthesis needs XTEST and keyboard taps need RECORD; nothing else is asked of the user on
// an X11 desktop, so the other permissions count as granted.
class X11Permissions : public Permissions {
 public:
  X11Permissions();
  bool check(Permission permission) override;
  bool request(Permission permission) override { return check(permission); }

 private:
  bool xtest_ = false, record_ = false;
};

}  // namespace wendro::platform

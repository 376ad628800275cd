#include "platform/linux/x11_workspace_linux.h"

#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace wendro::platform {
namespace {

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &items, &after, &data) == Success &&
      data) {
    if (format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
      out.assign(values, values + items);
    }
    XFree(data);
  }
  return out;
}

std::string utf8_property(Display* d, Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 14, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &items, &after,
                         &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return out;
}

std::string window_name(Display* d, Window w) {
  std::string name = utf8_property(d, w, "_NET_WM_NAME");
  if (!name.empty()) return name;
  char* legacy = nullptr;
  if (XFetchName(d, w, &legacy) && legacy) {
    // WM_NAME is Latin-1 text.
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(legacy); *p; ++p) {
      if (*p < 0x80) {
        name += static_cast<char>(*p);
      } else {
        name += static_cast<char>(0xc0 | (*p >> 6));
        name += static_cast<char>(0x80 | (*p & 0x3f));
      }
    }
    XFree(legacy);
  }
  return name;
}

}  // namespace

Result<std::unique_ptr<X11Workspace>> X11Workspace::open() {
  auto d = x11::open_display();
  if (!d) return Error{d.error()};
  return std::unique_ptr<X11Workspace>(new X11Workspace(*d));
}

X11Workspace::~X11Workspace() { x11::close_display(display_); }

std::optional<RunningApp> X11Workspace::frontmost() {
  std::lock_guard lock(mutex_);
  Display* d = display_;
  x11::ErrorTrap trap(d);  // the window may go away while it is read
  auto active = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  Window w = active[0];
  RunningApp app;
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) app.bundle_id = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  app.name = window_name(d, w);
  auto pid = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty()) app.pid = static_cast<int>(pid[0]);
  if (trap.take() != 0 || (app.bundle_id.empty() && app.name.empty())) return std::nullopt;
  return app;
}

bool X11Workspace::activate(int pid) {
  if (pid <= 0) return false;
  std::lock_guard lock(mutex_);
  Display* d = display_;
  x11::ErrorTrap trap(d);
  Window root = DefaultRootWindow(d);
  // Bottom to top: the last match is the process's top-most window.
  auto clients = cardinals(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (clients.empty()) clients = cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  Window target = None;
  for (unsigned long w : clients) {
    auto p = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!p.empty() && static_cast<int>(p[0]) == pid) target = w;
  }
  if (target == None) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it, so focus stealing rules pass
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  return trap.take() == 0;
}

X11Permissions::X11Permissions() {
  auto d = x11::open_display();
  if (!d) return;
  xtest_ = x11::has_extension(*d, "XTEST");
  record_ = x11::has_extension(*d, "RECORD");
  x11::close_display(*d);
}

bool X11Permissions::check(Permission permission) {
  switch (permission) {
    case Permission::Accessibility: return xtest_;
    case Permission::InputMonitoring: return record_;
    default: return true;
  }
}

}  // namespace wendro::platform

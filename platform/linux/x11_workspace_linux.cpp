/*
 * Answers which application is in front, and asks for a process to be brought forward, from the
 * properties a window manager keeps on the root and client windows; a fixed table turns Linux
 * window names into the identifiers used elsewhere. Both queries hold the mutex and an error trap
 * to their end, because a window can vanish between two requests, and a trapped error makes the
 * answer none or false. The property readers return copies and give an empty result on failure, so
 * callers test only for emptiness. The permissions use a display connection of their own, closed
 * as soon as two extensions have been looked up.
 */
#include "platform/linux/x11_workspace_linux.h"

#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace wendro::platform {
namespace {

// Flatpak builds go by their application id; the others by the window class their program sets
// and the desktop file it is installed with. Chromium stands with Google Chrome, and Code - OSS
// with Visual Studio Code: the same program built from the same source.
constexpr KnownApp kKnownApps[] = {
    // Email
    {"com.apple.mail", {}},
    {"com.microsoft.outlook", {}},
    {"com.google.Chrome",
     {"google-chrome", "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable",
      "com.google.Chrome", "chromium", "chromium-browser", "org.chromium.Chromium"}},
    // Chat
    {"com.tinyspeck.slackmacgap", {"slack", "com.slack.Slack"}},
    {"com.apple.MobileSMS", {}},
    {"com.hnc.Discord", {"discord", "com.discordapp.Discord"}},
    {"ru.keepcoder.Telegram", {"telegram-desktop", "telegramdesktop", "org.telegram.desktop"}},
    {"com.whatsapp.WhatsApp", {}},
    {"com.microsoft.teams2", {}},
    {"com.microsoft.teams", {"microsoft teams - preview", "teams"}},
    // Notes
    {"com.apple.Notes", {}},
    {"notion.id", {}},
    {"md.obsidian", {"obsidian", "md.obsidian.Obsidian"}},
    {"com.craft.desktopapp", {}},
    {"com.bear.writer", {}},
    // Code
    {"com.microsoft.VSCode", {"code", "com.visualstudio.code", "code-oss", "code - oss"}},
    {"com.jetbrains.intellij", {"jetbrains-idea", "com.jetbrains.IntelliJ-IDEA-Ultimate"}},
    {"com.jetbrains.intellij.ce", {"jetbrains-idea-ce", "com.jetbrains.IntelliJ-IDEA-Community"}},
    {"com.jetbrains.webstorm", {"jetbrains-webstorm", "com.jetbrains.WebStorm"}},
    {"com.jetbrains.pycharm", {"jetbrains-pycharm", "com.jetbrains.PyCharm-Professional"}},
    {"com.jetbrains.pycharm.ce", {"jetbrains-pycharm-ce", "com.jetbrains.PyCharm-Community"}},
    {"com.apple.dt.Xcode", {}},
    {"com.sublimetext.4", {"sublime_text", "sublime-text", "com.sublimetext.three"}},
    {"com.todesktop.230313mzl4w4u92", {"cursor", "co.anysphere.cursor"}},
    {"dev.zed.Zed", {"dev.zed.Zed", "zed"}},
};

// The length limit counts 32-bit units, so 1 << 16 reads at most 65536 items and a longer list is
// cut there. A missing property, or one of another type than `type`, arrives with no items and
// gives an empty vector.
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
    // Outside the format test, since Xlib allocates the buffer whatever the format, even for no
    // items.
    XFree(data);
  }
  return out;
}

// The limit is again in 32-bit units: 1 << 14 of them make 65536 bytes, and a longer text is cut
// there, possibly inside a multi-byte character.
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

// WM_NAME is read only when _NET_WM_NAME is missing or empty; with neither, the result is empty.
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
        // Latin-1 codes equal the Unicode code points, so two UTF-8 bytes hold any of them: 0xE9
        // (é) gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        name += static_cast<char>(0xc0 | (*p >> 6));
        name += static_cast<char>(0x80 | (*p & 0x3f));
      }
    }
    XFree(legacy);
  }
  return name;
}

}  // namespace

std::span<const KnownApp> known_apps() { return kKnownApps; }

std::optional<std::string_view> known_app_identifier(std::string_view linux_name) {
  auto find = [](std::string_view wanted) -> std::optional<std::string_view> {
    // Table rows are padded with empty names, so an empty name must never count as a match.
    if (wanted.empty()) return std::nullopt;
    for (const KnownApp& app : kKnownApps)
      for (std::string_view name : app.linux_names)
        if (!name.empty() && x11::equal_ignoring_case(name, wanted)) return app.identifier;
    return std::nullopt;
  };
  // As given first: an id may itself end in ".desktop" (Telegram's is "org.telegram.desktop").
  if (auto known = find(linux_name)) return known;
  constexpr std::string_view kEnding = ".desktop";
  // Strictly longer, so the subtraction cannot wrap and a bare ".desktop" is not cut to nothing.
  // "slack.desktop" has 13 characters: the last 8 go and "slack" is looked up.
  if (linux_name.size() > kEnding.size() &&
      x11::equal_ignoring_case(linux_name.substr(linux_name.size() - kEnding.size()), kEnding))
    return find(linux_name.substr(0, linux_name.size() - kEnding.size()));
  return std::nullopt;
}

Result<std::unique_ptr<X11Workspace>> X11Workspace::open() {
  auto d = x11::open_display();
  if (!d) return Error{d.error()};
  // The constructor is private, out of reach of make_unique. From here the object owns the
  // connection and closes it in its destructor.
  return std::unique_ptr<X11Workspace>(new X11Workspace(*d));
}

X11Workspace::~X11Workspace() { x11::close_display(display_); }

std::optional<RunningApp> X11Workspace::frontmost() {
  std::lock_guard lock(mutex_);
  Display* d = display_;
  x11::ErrorTrap trap(d);  // the window may go away while it is read
  auto active = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // None as the value means that no window has the focus.
  if (active.empty() || active[0] == None) return std::nullopt;
  Window w = active[0];
  RunningApp app;
  std::string instance;
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    // Stays as the bundle id when none of the names below is in the table.
    if (hint.res_class) app.bundle_id = hint.res_class;
    if (hint.res_name) instance = hint.res_name;
    // Xlib allocates the two strings separately, and the caller must free each.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  // The class first: Chromium keeps it when a profile directory of its own changes the instance.
  // GTK applications name their desktop file in _GTK_APPLICATION_ID.
  for (const std::string& linux_name :
       {app.bundle_id, utf8_property(d, w, "_GTK_APPLICATION_ID"), instance}) {
    if (auto known = known_app_identifier(linux_name)) {
      // The loop runs over copies of the names, so overwriting bundle_id does not touch the list.
      app.bundle_id = std::string(*known);
      break;
    }
  }
  app.name = window_name(d, w);
  auto pid = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
  // Clients set _NET_WM_PID themselves and may leave it out; pid then keeps its default.
  if (!pid.empty()) app.pid = static_cast<int>(pid[0]);
  // Checked after the last read, so an error in any of them drops the whole answer instead of
  // returning a half-filled one.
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
  // This list is in the order the windows were first mapped, so with it the last match is the
  // newest window, not the top-most.
  if (clients.empty()) clients = cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  Window target = None;
  for (unsigned long w : clients) {
    auto p = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!p.empty() && static_cast<int>(p[0]) == pid) target = w;
  }
  if (target == None) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  // Names the window to activate; the event itself goes to the root window.
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it, so focus stealing rules pass
  ev.xclient.data.l[1] = CurrentTime;
  // The window manager listens on the root window with these masks, which is how the request
  // reaches it. A true result means that no X error was trapped, not that the window was
  // activated.
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  return trap.take() == 0;
}

namespace {

LinuxPermissions::XExtensions read_extensions() {
  if (!x11::display_configured()) return {};
  auto d = x11::open_display();
  if (!d) return {};
  LinuxPermissions::XExtensions found{.xtest = x11::has_extension(*d, "XTEST"),
                                      .record = x11::has_extension(*d, "RECORD")};
  x11::close_display(*d);
  return found;
}

}  // namespace

X11Permissions::X11Permissions(std::shared_ptr<AudioHost> audio)
    : LinuxPermissions(std::move(audio), read_extensions()) {}

}  // namespace wendro::platform

// The desktop backend: WebKitGTK windows on GTK's main loop and the X11 seams. It is a module of
// its own (libwendro_desktop.so) that the program opens only where there is a display, so a
// headless start loads none of GTK's and WebKitGTK's two hundred libraries.
#pragma once

#include <memory>

#include "platform/audio_host.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "platform/monitors.h"
#include "platform/permissions.h"
#include "platform/shell_config.h"
#include "platform/url_opener.h"
#include "platform/web/bridge_shell.h"
#include "platform/workspace.h"

namespace wendro::platform {

struct DesktopOptions {
  const ShellConfig* config = nullptr;
  const AssetTable* pages = nullptr;
  UrlOpener* url_opener = nullptr;  // where links away from the pages go
  std::shared_ptr<AudioHost> audio;  // the microphone the permissions answer for
};

// What the module makes for one run. A seam the desktop does not offer is null (why was logged).
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual BridgeShell& shell() = 0;
  virtual Monitors& monitors() = 0;
  virtual Permissions& permissions() = 0;
  virtual KeyboardTap& keyboard_tap() = 0;
  virtual GlobalShortcuts* shortcuts() = 0;
  virtual Clipboard* clipboard() = 0;
  virtual KeySynth* keys() = 0;
  virtual Workspace* workspace() = 0;
  // False when another instance answered: it was asked to re-open, and this one should end.
  virtual bool claim_instance() = 0;
  // After the bridge has started: every window loads its page.
  virtual void load_pages() = 0;
};

// The module's entry point, found by this name: null when the display cannot be opened (said in
// the log). The module takes its other symbols from the program (linked with them exported).
inline constexpr const char* kDesktopEntry = "wendro_open_desktop";
using OpenDesktopFn = Desktop* (*)(const DesktopOptions* options);

// Where the program looks for the module: beside itself (the build tree), then in the library
// folder of an installed tree.
inline constexpr const char* kDesktopModule = "libwendro_desktop.so";

// Opens the module and makes the desktop; none when DISPLAY is not set, the module cannot be
// loaded or the display cannot be opened (each said in the log: the program then runs headless).
std::unique_ptr<Desktop> open_desktop(const DesktopOptions& options);

}  // namespace wendro::platform

// The desktop module's one entry point: GTK on the calling thread (which runs the main loop
// later), the WebKitGTK shell and the X11 seams.
#include <cstdlib>

#include "base/log.h"
#include "platform/linux/desktop.h"
#include "platform/linux/gtk_shell_linux.h"
#include "platform/linux/x11_clipboard_linux.h"
#include "platform/linux/x11_key_synth_linux.h"
#include "platform/linux/x11_keyboard_tap_linux.h"
#include "platform/linux/x11_shortcuts_linux.h"
#include "platform/linux/x11_workspace_linux.h"

namespace wendro::platform {
namespace {

// Owns the backend for one run. The shell, monitors, permissions and keyboard tap are plain
// members, there as long as the object is, while the four seams behind pointers may be null.
class X11Desktop : public Desktop {
 public:
  explicit X11Desktop(const DesktopOptions& options)
      : shell_(*options.config, monitors_, *options.pages), permissions_(options.audio) {
    shell_.set_url_opener(options.url_opener);
    open_seams();
  }

  BridgeShell& shell() override { return shell_; }
  Monitors& monitors() override { return monitors_; }
  Permissions& permissions() override { return permissions_; }
  KeyboardTap& keyboard_tap() override { return tap_; }
  GlobalShortcuts* shortcuts() override { return shortcuts_.get(); }
  Clipboard* clipboard() override { return clipboard_.get(); }
  KeySynth* keys() override { return keys_.get(); }
  Workspace* workspace() override { return workspace_.get(); }
  bool claim_instance() override { return shell_.claim_instance(); }
  void load_pages() override { shell_.load_pages(); }

 private:
  // Each seam is tried by itself: one that fails is logged and stays null, and the next is still
  // opened.
  void open_seams() {
    auto warn = [](std::string_view seam, const std::string& why) {
      log::warn("wendro_platform", "No {} on this desktop: {}", seam, why);
    };
    // The shortcuts get a way to queue work on the main loop through the shell, so their functions
    // run there later.
    Shell* shell = &shell_;
    if (auto s = X11GlobalShortcuts::open([shell](std::function<void()> fn) { shell->post(std::move(fn)); }))
      shortcuts_ = std::move(*s);
    else
      warn("global shortcuts", s.error());
    if (auto c = X11Clipboard::open())
      clipboard_ = std::move(*c);
    else
      warn("clipboard", c.error());
    if (auto k = X11KeySynth::open())
      keys_ = std::move(*k);
    else
      warn("key synthesis", k.error());
    if (auto w = X11Workspace::open())
      workspace_ = std::move(*w);
    else
      warn("frontmost application", w.error());
  }

  // The order matters, as members are built from the top and destroyed from the bottom: the shell
  // is given the monitors, and the shortcuts hold a pointer to the shell.
  GdkMonitors monitors_;
  GtkShell shell_;
  X11Permissions permissions_;
  X11KeyboardTap tap_;
  std::unique_ptr<X11GlobalShortcuts> shortcuts_;
  std::unique_ptr<X11Clipboard> clipboard_;
  std::unique_ptr<X11KeySynth> keys_;
  std::unique_ptr<X11Workspace> workspace_;
};

}  // namespace
}  // namespace wendro::platform

// C linkage keeps the name unmangled, so dlsym finds it under the plain text of kDesktopEntry.
extern "C" __attribute__((visibility("default"))) wendro::platform::Desktop* wendro_open_desktop(
    const wendro::platform::DesktopOptions* options) {
  using namespace wendro;
  // GTK must be up before the object is made: its monitors read the default display and its shell
  // connects signals to it.
  if (!platform::init_gtk(options->config->identifier)) {
    log::warn("wendro_platform", "Cannot open the X display {}: running headless",
              std::getenv("DISPLAY"));
    return nullptr;
  }
  return new platform::X11Desktop(*options);
}

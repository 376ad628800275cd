// The shell on a Linux desktop: the loopback bridge of the headless shell, plus one WebKitGTK
// window per window label that loads the bridge's page address, on GTK's main loop (which becomes
// the shell's main loop). Every window operation is kept in the registry as before and carried
// out on the real window on the main thread; the monitors come from GDK. A second start of the
// program (the desktop entry) reaches the running one through a socket of its own and makes it
// re-open instead of starting twice.
//
// On an X server without a compositing manager a transparent window cannot show what lies
// beneath it, so it is cut (an X bounding shape) to what its page draws, which a script of the
// shell's own reports from the page; a compositor that starts or stops later is followed. That
// page is drawn in software (drawn in hardware, it did not reach the screen). A page never leaves
// its own origin: links to other addresses open in the user's browser.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/monitors.h"
#include "platform/url_opener.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform {

// The displays as GDK knows them, in physical pixels; read on the main thread and kept for the
// other threads, refreshed when a monitor comes or goes.
class GdkMonitors : public Monitors {
 public:
  GdkMonitors();
  std::vector<Monitor> all() const override;
  std::optional<Monitor> primary() const override;
  void refresh();  // main thread only

 private:
  mutable std::mutex mutex_;  // guards monitors_ and primary_
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
};

class GtkShell : public BridgeShell {
 public:
  // GTK must have been initialised on the calling thread (init_gtk), which runs the loop later.
  GtkShell(ShellConfig config, GdkMonitors& monitors, const AssetTable& pages);
  ~GtkShell() override;

  // After the bridge has started: every window loads its page.
  void load_pages();
  // Listens for later starts of the program; none when another instance answered (it was told to
  // re-open, and this one should end). The socket lives in $XDG_RUNTIME_DIR (else /tmp).
  bool claim_instance();
  // Where links away from the bridge's origin go (http and https only); none: they do nothing.
  void set_url_opener(UrlOpener* opener);

  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status center(std::string_view label) override;
  Status set_size(std::string_view label, PhysicalSize size) override;
  Status set_position(std::string_view label, PhysicalPosition position) override;
  Status set_background_color(std::string_view label, Rgba color) override;
  Status set_webview_background_color(std::string_view label, Rgba color) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  bool with_native_window(std::string_view label,
                          const std::function<void(NativeWindow&)>& fn) override;

  struct Impl;

 protected:
  void window_created(const WindowState& state) override;
  void window_destroyed(std::string_view label) override;

 private:
  // Runs `fn` on the main thread: at once when called there, else queued.
  void on_main(std::function<void()> fn);

  std::unique_ptr<Impl> gtk_;
};

// gtk_init on the calling thread; false without a usable display. Names the program for the
// window manager (WM_CLASS) so the desktop entry finds its windows.
bool init_gtk(const std::string& wm_class);

}  // namespace wendro::platform

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/gtk_shell_linux.h"
#include "platform/linux/linux_backends.h"
#include "platform/linux/x11_clipboard_linux.h"
#include "platform/linux/x11_display_linux.h"
#include "platform/linux/x11_key_synth_linux.h"
#include "platform/linux/x11_keyboard_tap_linux.h"
#include "platform/linux/x11_shortcuts_linux.h"
#include "platform/linux/x11_workspace_linux.h"
#include "base/log.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform {
namespace {

// The program as a user runs it: the pages on the loopback bridge; the other seams fake (and
// driven through the control channel) or real. On a Linux desktop (an X display) the windows are
// WebKitGTK windows on GTK's main loop and the seams are X11's; without one the program runs
// headless and any web view or browser may load the pages.
class BridgedPlatform : public Platform {
 public:
  BridgedPlatform(PlatformOptions options, std::uint16_t port)
      : backend_(options.backend), port_(port) {
    if (backend_ == "linux") desktop_ = open_desktop(options.config);
    if (desktop_) {
      gdk_monitors_ = std::make_unique<GdkMonitors>();
      auto gtk = std::make_unique<GtkShell>(std::move(options.config), *gdk_monitors_);
      gtk_ = gtk.get();
      gtk_->set_url_opener(&opener_);
      shell_ = std::move(gtk);
    } else {
      shell_ = std::make_unique<BridgeShell>(std::move(options.config), monitors_);
    }
    shell_->set_announcer(std::move(options.announce));
    const auto& channel = shell_->config().updater;
    updater_ = std::make_unique<updater::Updater>(updater::UpdaterOptions{
        .manifest_url = channel.endpoints.empty() ? std::string() : channel.endpoints.front(),
        .pubkey = channel.pubkey,
        .current_version = shell_->config().version,
        .program_dir = updater::running_program_dir()});
    shell_->set_updater(updater_.get());
    if (backend_ == "fake") {
      fakes_ = std::make_unique<FakeSeams>(shell_.get());
      fakes_->process.set_argv(options.argv);
      // The fakes stand for the system the pages were written for, or for a Linux desktop: no
      // Fn/Globe key and no settings panes.
      if (fake_system() == "linux") {
        fakes_->keyboard_tap.set_reports_fn_key(false);
        fakes_->permissions.set_settings_panes(false);
        shell_->set_system("linux");
      }
      shell_->set_permissions(&fakes_->permissions);
      shell_->set_process_control(&fakes_->process);
      add_fake_control_verbs(control_, *shell_, monitors_, *fakes_,
                             [this](std::string_view label) { return shell_->window_url(label); });
      shell_->enable_control(&control_);
      return;
    }
    if (!desktop_) {
      // No display of its own: windows are served to whatever web view loads them, and no
      // monitor is known.
      monitors_.set({}, std::nullopt);
    }
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    launch_ = std::make_unique<XdgLaunchAtLogin>(shell_->config().product_name, exe);
    process_ = std::make_unique<ExecProcessControl>(*shell_, options.argv);
    shell_->set_process_control(process_.get());
    if (desktop_) open_x11_seams();
    // Without a display there is no XTEST or RECORD either: the checks say so.
    x11_permissions_ = std::make_unique<X11Permissions>(default_audio_host());
    shell_->set_permissions(x11_permissions_.get());
    shell_->set_system("linux");
  }

  std::string_view backend() const override { return backend_; }
  Shell& shell() override { return *shell_; }
  Monitors& monitors() override {
    return gdk_monitors_ ? static_cast<Monitors&>(*gdk_monitors_) : monitors_;
  }
  LaunchAtLogin& launch_at_login() override {
    return fakes_ ? static_cast<LaunchAtLogin&>(fakes_->launch_at_login) : *launch_;
  }
  UrlOpener& url_opener() override {
    return fakes_ ? static_cast<UrlOpener&>(fakes_->url_opener) : opener_;
  }
  ProcessControl& process() override {
    return fakes_ ? static_cast<ProcessControl&>(fakes_->process) : *process_;
  }
  Permissions& permissions() override {
    if (fakes_) return fakes_->permissions;
    return *x11_permissions_;
  }
  Clock& clock() override { return fakes_ ? static_cast<Clock&>(fakes_->clock) : clock_; }
  GlobalShortcuts& shortcuts() override {
    if (fakes_) return fakes_->shortcuts;
    if (x11_shortcuts_) return *x11_shortcuts_;
    return no_shortcuts_;
  }
  Clipboard& clipboard() override {
    if (fakes_) return fakes_->clipboard;
    if (x11_clipboard_) return *x11_clipboard_;
    return no_clipboard_;
  }
  KeySynth& keys() override {
    if (fakes_) return fakes_->keys;
    if (x11_keys_) return *x11_keys_;
    return no_keys_;
  }
  Workspace& workspace() override {
    if (fakes_) return fakes_->workspace;
    if (x11_workspace_) return *x11_workspace_;
    return no_workspace_;
  }
  KeyboardTap& keyboard_tap() override {
    if (fakes_) return fakes_->keyboard_tap;
    if (desktop_) return x11_tap_;
    return no_tap_;
  }
  AudioOutput& audio_output() override {
    return fakes_ ? static_cast<AudioOutput&>(fakes_->audio_output) : default_audio_output();
  }

  Status start() override {
    if (gtk_ && !gtk_->claim_instance()) {
      // The desktop entry started the program while it runs: the running one re-opens.
      log::info("wendro_platform", "Wendro is already running: it was asked to re-open");
      std::fflush(stdout);
      std::_Exit(0);
    }
    Status made = shell_->create_configured_windows();
    if (!made) return made;
    Status started = shell_->start(port_);
    if (started && gtk_) gtk_->load_pages();
    return started;
  }
  std::uint16_t port() const override { return shell_->port(); }
  std::string window_url(std::string_view label) const override {
    return shell_->window_url(label);
  }
  std::string control_url() const override { return shell_->control_url(); }
  ControlChannel* control() override { return fakes_ ? &control_ : nullptr; }

  // WENDRO_FAKE_SYSTEM: "macos" (the default) or "linux".
  static std::string_view fake_system() {
    const char* v = std::getenv("WENDRO_FAKE_SYSTEM");
    return v && *v ? std::string_view(v) : std::string_view("macos");
  }

  Status configure_monitors_from_environment() {
    const char* spec = std::getenv("WENDRO_FAKE_MONITORS");
    if (!fakes_ || !spec || !*spec) return {};
    Json list = Json::parse(spec, nullptr, false);
    Status s = set_monitors_from_json(monitors_, list);
    if (!s) return err(fmt::format("WENDRO_FAKE_MONITORS: {}", s.error()));
    return {};
  }

 private:
  // True when there is an X display to show windows on; says once why not otherwise.
  static bool open_desktop(const ShellConfig& config) {
    if (!x11::display_configured()) {
      log::info("wendro_platform",
                "No X display (DISPLAY is not set): running headless, the pages are served to "
                "any web view that loads them");
      return false;
    }
    if (!init_gtk(config.identifier)) {
      log::warn("wendro_platform", "Cannot open the X display {}: running headless",
                std::getenv("DISPLAY"));
      return false;
    }
    return true;
  }

  void open_x11_seams() {
    auto warn = [](std::string_view seam, const std::string& why) {
      log::warn("wendro_platform", "No {} on this desktop: {}", seam, why);
    };
    Shell* shell = shell_.get();
    if (auto s = X11GlobalShortcuts::open([shell](std::function<void()> fn) { shell->post(std::move(fn)); }))
      x11_shortcuts_ = std::move(*s);
    else
      warn("global shortcuts", s.error());
    if (auto c = X11Clipboard::open())
      x11_clipboard_ = std::move(*c);
    else
      warn("clipboard", c.error());
    if (auto k = X11KeySynth::open())
      x11_keys_ = std::move(*k);
    else
      warn("key synthesis", k.error());
    if (auto w = X11Workspace::open())
      x11_workspace_ = std::move(*w);
    else
      warn("frontmost application", w.error());
  }

  std::string backend_;
  std::uint16_t port_;
  bool desktop_ = false;
  FakeMonitors monitors_;
  std::unique_ptr<GdkMonitors> gdk_monitors_;
  // Before the shell, which may still hand it an address while it ends.
  SpawnUrlOpener opener_;
  std::unique_ptr<BridgeShell> shell_;
  GtkShell* gtk_ = nullptr;  // shell_ on a desktop
  ControlChannel control_;
  std::unique_ptr<FakeSeams> fakes_;
  // Real backends.
  std::unique_ptr<XdgLaunchAtLogin> launch_;
  std::unique_ptr<ExecProcessControl> process_;
  std::unique_ptr<updater::Updater> updater_;
  SystemClock clock_;
  UnavailableGlobalShortcuts no_shortcuts_;
  UnavailableClipboard no_clipboard_;
  UnavailableKeySynth no_keys_;
  UnavailableWorkspace no_workspace_;
  UnavailableKeyboardTap no_tap_;
  // X11 backends (desktop only).
  std::unique_ptr<X11GlobalShortcuts> x11_shortcuts_;
  std::unique_ptr<X11Clipboard> x11_clipboard_;
  std::unique_ptr<X11KeySynth> x11_keys_;
  std::unique_ptr<X11Workspace> x11_workspace_;
  std::unique_ptr<X11Permissions> x11_permissions_;  // also without a display
  X11KeyboardTap x11_tap_;
};

}  // namespace

AudioOutput& Platform::audio_output() { return default_audio_output(); }

KeyboardTap& Platform::keyboard_tap() {
  static UnavailableKeyboardTap refused;
  return refused;
}

Result<std::uint16_t> port_from_environment() {
  const char* v = std::getenv("WENDRO_PORT");
  if (!v || !*v) return kDefaultPort;
  std::string_view s(v);
  if (s.size() > 5 || s.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(s)) > 65535)
    return err(fmt::format("WENDRO_PORT must be a port number from 0 to 65535, not \"{}\"", s));
  return static_cast<std::uint16_t>(std::stoul(std::string(s)));
}

Result<std::unique_ptr<Platform>> make_platform(PlatformOptions options) {
  if (options.backend != "fake" && options.backend != "linux")
    return err(fmt::format("unknown platform \"{}\": use linux or fake", options.backend));
  std::uint16_t port;
  if (options.port) {
    port = *options.port;
  } else {
    auto p = port_from_environment();
    if (!p) return Error{p.error()};
    port = *p;
  }
  if (options.backend == "fake" && BridgedPlatform::fake_system() != "macos" &&
      BridgedPlatform::fake_system() != "linux")
    return err(fmt::format("WENDRO_FAKE_SYSTEM must be \"macos\" or \"linux\", not \"{}\"",
                           BridgedPlatform::fake_system()));
  auto platform = std::make_unique<BridgedPlatform>(std::move(options), port);
  Status monitors = platform->configure_monitors_from_environment();
  if (!monitors) return Error{monitors.error()};
  return std::unique_ptr<Platform>(std::move(platform));
}

}  // namespace wendro::platform

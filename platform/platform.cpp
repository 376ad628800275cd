#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/desktop.h"
#include "platform/linux/linux_backends.h"
#include "platform/update_service.h"
#include "base/log.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform {
namespace {

// The seams of one backend, filled once when the platform is made.
struct Seams {
  Monitors* monitors = nullptr;
  LaunchAtLogin* launch_at_login = nullptr;
  UrlOpener* url_opener = nullptr;
  ProcessControl* process = nullptr;
  Permissions* permissions = nullptr;
  Clock* clock = nullptr;
  GlobalShortcuts* shortcuts = nullptr;
  Clipboard* clipboard = nullptr;
  KeySynth* keys = nullptr;
  Workspace* workspace = nullptr;
  KeyboardTap* keyboard_tap = nullptr;
  AudioOutput* audio_output = nullptr;
};

// The program as a user runs it: the pages on the loopback bridge; the other seams fake (and
// driven through the control channel) or real. On a Linux desktop (an X display) the windows are
// WebKitGTK windows on GTK's main loop and the seams are X11's (the desktop module); without one
// the program runs headless and any web view or browser may load the pages.
class BridgedPlatform : public Platform {
 public:
  BridgedPlatform(PlatformOptions options, std::vector<std::uint16_t> ports)
      : backend_(options.backend),
        ports_(std::move(ports)),
        claim_(std::move(options.claim)),
        updater_(std::move(options.updater)) {
    open_shell(options);
    if (backend_ == "fake")
      use_fake_seams(options.argv);
    else
      use_linux_seams(options.argv);
  }

  std::string_view backend() const override { return backend_; }
  Shell& shell() override { return *shell_; }
  Monitors& monitors() override { return *seams_.monitors; }
  LaunchAtLogin& launch_at_login() override { return *seams_.launch_at_login; }
  UrlOpener& url_opener() override { return *seams_.url_opener; }
  ProcessControl& process() override { return *seams_.process; }
  Permissions& permissions() override { return *seams_.permissions; }
  Clock& clock() override { return *seams_.clock; }
  GlobalShortcuts& shortcuts() override { return *seams_.shortcuts; }
  Clipboard& clipboard() override { return *seams_.clipboard; }
  KeySynth& keys() override { return *seams_.keys; }
  Workspace& workspace() override { return *seams_.workspace; }
  KeyboardTap& keyboard_tap() override { return *seams_.keyboard_tap; }
  AudioOutput& audio_output() override { return *seams_.audio_output; }

  Status start() override {
    if (desktop_ && !desktop_->claim_instance()) {
      // The desktop entry started the program while it runs: the running one re-opens.
      log::info("wendro_platform", "Wendro is already running: it was asked to re-open");
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (claim_) {
      if (Status claimed = claim_(); !claimed) return claimed;
    }
    Status made = shell_->create_configured_windows();
    if (!made) return made;
    Status started = err("no port to serve the pages on");
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      started = shell_->start(ports_[i]);
      if (started) break;
      if (i + 1 < ports_.size())
        log::warn("wendro_platform", "{}; trying another port", started.error());
    }
    if (!started) {
      const std::uint16_t port = ports_.empty() ? 0 : ports_.back();
      return err(fmt::format(
          "Wendro cannot show its windows: it serves them to itself on 127.0.0.1:{}, and that "
          "failed ({}). Another program probably uses that port: quit it, or start Wendro with "
          "WENDRO_PORT set to a free port number (0 picks one).",
          port, started.error()));
    }
    if (desktop_) desktop_->load_pages();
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
  // The desktop's shell on a Linux display, otherwise the headless bridge.
  void open_shell(PlatformOptions& options) {
    if (backend_ == "linux")
      desktop_ = open_desktop({.config = &options.config,
                               .pages = options.pages,
                               .url_opener = &opener_,
                               .audio = default_audio_host()});
    if (desktop_) {
      shell_ = &desktop_->shell();
    } else {
      headless_shell_ = std::make_unique<BridgeShell>(std::move(options.config), monitors_, *options.pages);
      shell_ = headless_shell_.get();
    }
    shell_->set_announcer(std::move(options.announce));
    shell_->set_updater(updater_.get());
  }

  void use_fake_seams(const std::vector<std::string>& argv) {
    fakes_ = std::make_unique<FakeSeams>(shell_);
    fakes_->process.set_argv(argv);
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
    seams_ = {.monitors = &monitors_,
              .launch_at_login = &fakes_->launch_at_login,
              .url_opener = &fakes_->url_opener,
              .process = &fakes_->process,
              .permissions = &fakes_->permissions,
              .clock = &fakes_->clock,
              .shortcuts = &fakes_->shortcuts,
              .clipboard = &fakes_->clipboard,
              .keys = &fakes_->keys,
              .workspace = &fakes_->workspace,
              .keyboard_tap = &fakes_->keyboard_tap,
              .audio_output = &fakes_->audio_output};
  }

  // The real backends: the desktop's seams on a display; without one, those that need none.
  void use_linux_seams(const std::vector<std::string>& argv) {
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    launch_ = std::make_unique<XdgLaunchAtLogin>(shell_->config().product_name, exe);
    process_ = std::make_unique<ExecProcessControl>(*shell_, argv);
    shell_->set_process_control(process_.get());
    seams_ = {.monitors = &monitors_,
              .launch_at_login = launch_.get(),
              .url_opener = &opener_,
              .process = process_.get(),
              .permissions = nullptr,
              .clock = &clock_,
              .shortcuts = &no_shortcuts_,
              .clipboard = &no_clipboard_,
              .keys = &no_keys_,
              .workspace = &no_workspace_,
              .keyboard_tap = &no_tap_,
              .audio_output = &default_audio_output()};
    if (desktop_) {
      seams_.monitors = &desktop_->monitors();
      seams_.permissions = &desktop_->permissions();
      seams_.keyboard_tap = &desktop_->keyboard_tap();
      if (auto* s = desktop_->shortcuts()) seams_.shortcuts = s;
      if (auto* c = desktop_->clipboard()) seams_.clipboard = c;
      if (auto* k = desktop_->keys()) seams_.keys = k;
      if (auto* w = desktop_->workspace()) seams_.workspace = w;
    } else {
      // No display of its own: windows are served to whatever web view loads them, and no
      // monitor is known. Without a display there is no XTEST or RECORD either: the checks say so.
      monitors_.set({}, std::nullopt);
      headless_permissions_ =
          std::make_unique<LinuxPermissions>(default_audio_host(), LinuxPermissions::XExtensions{});
      seams_.permissions = headless_permissions_.get();
    }
    shell_->set_permissions(seams_.permissions);
    shell_->set_system("linux");
  }

  std::string backend_;
  std::vector<std::uint16_t> ports_;  // tried in order
  std::function<Status()> claim_;
  // Before the shell, whose workers may still be checking for an update while it ends.
  std::shared_ptr<UpdateService> updater_;
  FakeMonitors monitors_;
  // Before the shell, which may still hand it an address while it ends.
  SpawnUrlOpener opener_;
  std::unique_ptr<Desktop> desktop_;  // the desktop module's shell and seams, on a display
  std::unique_ptr<BridgeShell> headless_shell_;
  BridgeShell* shell_ = nullptr;  // one of the two
  ControlChannel control_;
  std::unique_ptr<FakeSeams> fakes_;
  // Real backends.
  std::unique_ptr<XdgLaunchAtLogin> launch_;
  std::unique_ptr<ExecProcessControl> process_;
  std::unique_ptr<LinuxPermissions> headless_permissions_;
  SystemClock clock_;
  UnavailableGlobalShortcuts no_shortcuts_;
  UnavailableClipboard no_clipboard_;
  UnavailableKeySynth no_keys_;
  UnavailableWorkspace no_workspace_;
  UnavailableKeyboardTap no_tap_;
  Seams seams_;
};

}  // namespace

std::uint16_t user_port(unsigned uid) {
  const std::uint64_t offset = (std::uint64_t{uid} + 2048 - 1000) % 2048;
  return static_cast<std::uint16_t>(kDefaultPort + offset);
}

Result<std::optional<std::uint16_t>> port_from_environment() {
  const char* v = std::getenv("WENDRO_PORT");
  if (!v || !*v) return std::optional<std::uint16_t>();
  std::string_view s(v);
  if (s.size() > 5 || s.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(s)) > 65535)
    return err(fmt::format("WENDRO_PORT must be a port number from 0 to 65535, not \"{}\"", s));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(std::stoul(std::string(s))));
}

Result<std::unique_ptr<Platform>> make_platform(PlatformOptions options) {
  if (options.backend != "fake" && options.backend != "linux")
    return err(fmt::format("unknown platform \"{}\": use linux or fake", options.backend));
  std::vector<std::uint16_t> ports;
  std::optional<std::uint16_t> named = options.port;
  if (!named) {
    auto p = port_from_environment();
    if (!p) return Error{p.error()};
    named = *p;
  }
  if (named) {
    ports = {*named};
  } else {
    // The same port at every start keeps the pages' storage; any free one is better than none.
    const std::uint16_t own = user_port(::getuid());
    if (options.remembered_port.value_or(0) != 0) ports.push_back(*options.remembered_port);
    if (ports.empty() || ports.front() != own) ports.push_back(own);
    ports.push_back(0);
  }
  if (!options.pages) return err("no pages to serve");
  if (options.backend == "fake" && BridgedPlatform::fake_system() != "macos" &&
      BridgedPlatform::fake_system() != "linux")
    return err(fmt::format("WENDRO_FAKE_SYSTEM must be \"macos\" or \"linux\", not \"{}\"",
                           BridgedPlatform::fake_system()));
  auto platform = std::make_unique<BridgedPlatform>(std::move(options), std::move(ports));
  Status monitors = platform->configure_monitors_from_environment();
  if (!monitors) return Error{monitors.error()};
  return std::unique_ptr<Platform>(std::move(platform));
}

}  // namespace wendro::platform

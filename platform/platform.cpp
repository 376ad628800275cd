#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_backends.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform {
namespace {

// The program as a user runs it: the pages on the loopback bridge; the other seams fake (and
// driven through the control channel) or real.
class BridgedPlatform : public Platform {
 public:
  BridgedPlatform(PlatformOptions options, std::uint16_t port)
      : backend_(options.backend), port_(port), shell_(std::move(options.config), monitors_) {
    shell_.set_announcer(std::move(options.announce));
    const auto& channel = shell_.config().updater;
    updater_ = std::make_unique<updater::Updater>(updater::UpdaterOptions{
        .manifest_url = channel.endpoints.empty() ? std::string() : channel.endpoints.front(),
        .pubkey = channel.pubkey,
        .current_version = shell_.config().version,
        .program_dir = updater::running_program_dir()});
    shell_.set_updater(updater_.get());
    if (backend_ == "fake") {
      fakes_ = std::make_unique<FakeSeams>(&shell_);
      shell_.set_permissions(&fakes_->permissions);
      shell_.set_process_control(&fakes_->process);
      add_fake_control_verbs(control_, shell_, monitors_, *fakes_,
                             [this](std::string_view label) { return shell_.window_url(label); });
      shell_.enable_control(&control_);
    } else {
      // No display of its own: windows are served to whatever web view loads them, and no
      // monitor is known.
      monitors_.set({}, std::nullopt);
      std::error_code ec;
      auto exe = std::filesystem::canonical("/proc/self/exe", ec);
      launch_ = std::make_unique<XdgLaunchAtLogin>(shell_.config().product_name, exe);
      process_ = std::make_unique<ExecProcessControl>(shell_, options.argv);
      shell_.set_permissions(&permissions_);
      shell_.set_process_control(process_.get());
    }
  }

  std::string_view backend() const override { return backend_; }
  Shell& shell() override { return shell_; }
  Monitors& monitors() override { return monitors_; }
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
    return fakes_ ? static_cast<Permissions&>(fakes_->permissions) : permissions_;
  }
  Clock& clock() override { return fakes_ ? static_cast<Clock&>(fakes_->clock) : clock_; }
  GlobalShortcuts& shortcuts() override {
    return fakes_ ? static_cast<GlobalShortcuts&>(fakes_->shortcuts) : no_shortcuts_;
  }
  Clipboard& clipboard() override {
    return fakes_ ? static_cast<Clipboard&>(fakes_->clipboard) : no_clipboard_;
  }
  KeySynth& keys() override { return fakes_ ? static_cast<KeySynth&>(fakes_->keys) : no_keys_; }
  Workspace& workspace() override {
    return fakes_ ? static_cast<Workspace&>(fakes_->workspace) : no_workspace_;
  }
  KeyboardTap& keyboard_tap() override {
    return fakes_ ? static_cast<KeyboardTap&>(fakes_->keyboard_tap) : no_tap_;
  }

  Status start() override {
    Status made = shell_.create_configured_windows();
    if (!made) return made;
    return shell_.start(port_);
  }
  std::uint16_t port() const override { return shell_.port(); }
  std::string window_url(std::string_view label) const override {
    return shell_.window_url(label);
  }
  std::string control_url() const override { return shell_.control_url(); }
  ControlChannel* control() override { return fakes_ ? &control_ : nullptr; }

  Status configure_monitors_from_environment() {
    const char* spec = std::getenv("WENDRO_FAKE_MONITORS");
    if (!fakes_ || !spec || !*spec) return {};
    Json list = Json::parse(spec, nullptr, false);
    Status s = set_monitors_from_json(monitors_, list);
    if (!s) return err(fmt::format("WENDRO_FAKE_MONITORS: {}", s.error()));
    return {};
  }

 private:
  std::string backend_;
  std::uint16_t port_;
  FakeMonitors monitors_;
  BridgeShell shell_;
  ControlChannel control_;
  std::unique_ptr<FakeSeams> fakes_;
  // Real backends.
  std::unique_ptr<XdgLaunchAtLogin> launch_;
  std::unique_ptr<ExecProcessControl> process_;
  std::unique_ptr<updater::Updater> updater_;
  SpawnUrlOpener opener_;
  OpenPermissions permissions_;
  SystemClock clock_;
  UnavailableGlobalShortcuts no_shortcuts_;
  UnavailableClipboard no_clipboard_;
  UnavailableKeySynth no_keys_;
  UnavailableWorkspace no_workspace_;
  UnavailableKeyboardTap no_tap_;
};

}  // namespace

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
  auto platform = std::make_unique<BridgedPlatform>(std::move(options), port);
  Status monitors = platform->configure_monitors_from_environment();
  if (!monitors) return Error{monitors.error()};
  return std::unique_ptr<Platform>(std::move(platform));
}

}  // namespace wendro::platform

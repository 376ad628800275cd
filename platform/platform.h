// The platform picked at start-up: one object per seam. Application code reaches the seams only
// through these interfaces and never includes a backend header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/audio_sink.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "platform/launch_at_login.h"
#include "platform/monitors.h"
#include "platform/permissions.h"
#include "platform/process_control.h"
#include "platform/shell.h"
#include "platform/shell_config.h"
#include "platform/url_opener.h"
#include "platform/workspace.h"

namespace wendro::platform {

class ControlChannel;
class UpdateService;
struct AssetTable;

// The port the pages are served on when WENDRO_PORT is not set, for the first user of a machine
// (uid 1000); every other user has one of their own (user_port). Fixed per user, because a web
// view keeps its local storage per origin.
inline constexpr std::uint16_t kDefaultPort = 47816;

// This user's port: kDefaultPort + (uid - 1000) mod 2048, so two users of one machine (fast user
// switching, a shared workstation) never ask for the same one.
std::uint16_t user_port(unsigned uid);

struct PlatformOptions {
  // "fake": every seam in-process and scriptable through the control channel (tests, headless
  // runs). "linux": the real Linux backends where there is one.
  std::string backend = "fake";
  ShellConfig config;
  // The port of the bridge; unset: WENDRO_PORT. 0 picks any free port. A port named here or
  // there is the only one tried.
  std::optional<std::uint16_t> port;
  // Without either: the port this user's pages were served on last (the application remembers it
  // beside its data), then user_port(), then any free one; the first that is free is taken.
  std::optional<std::uint16_t> remembered_port;
  // Runs in start() once this start is the one that goes on (a desktop start that handed over to
  // the running program has ended by then) and before anything is served: the application claims
  // its data folder. Its error ends the start.
  std::function<Status()> claim;
  std::vector<std::string> argv;  // the program's arguments, for restart
  // The pages the bridge serves (the application compiles them in).
  const AssetTable* pages = nullptr;
  // Answers the pages' updater calls; none: they answer "not available".
  std::shared_ptr<UpdateService> updater;
  // Receives "window <label> <url>" for every window (at start and when one is created later) and,
  // with the fake backend, "control <url>".
  std::function<void(std::string_view line)> announce;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::string_view backend() const = 0;

  virtual Shell& shell() = 0;
  virtual Monitors& monitors() = 0;
  virtual LaunchAtLogin& launch_at_login() = 0;
  virtual UrlOpener& url_opener() = 0;
  virtual ProcessControl& process() = 0;
  virtual Permissions& permissions() = 0;
  virtual Clock& clock() = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual KeySynth& keys() = 0;
  virtual Workspace& workspace() = 0;
  // Backends without keyboard taps keep this one, which refuses every tap. Written here, so that
  // a platform of the seams alone (a test's) links no backend.
  virtual KeyboardTap& keyboard_tap() {
    static UnavailableKeyboardTap refused;
    return refused;
  }
  // The audio output: PortAudio's default output, or a fake one.
  virtual AudioOutput& audio_output() = 0;

  // Creates the configured windows and opens the bridge on 127.0.0.1; announces the lines.
  // Fails when the port cannot be bound.
  virtual Status start() = 0;
  virtual std::uint16_t port() const = 0;
  // The address a page of that window loads, token included ("" for no such window).
  virtual std::string window_url(std::string_view label) const = 0;
  // The control channel's address ("" without the fake backend).
  virtual std::string control_url() const = 0;
  // Where fake seams add their control verbs (null without the fake backend).
  virtual ControlChannel* control() { return nullptr; }
};

// Reads WENDRO_PORT: unset gives none; a number from 0 to 65535 gives it; anything else is an
// error naming the value.
Result<std::optional<std::uint16_t>> port_from_environment();

Result<std::unique_ptr<Platform>> make_platform(PlatformOptions options);

}  // namespace wendro::platform

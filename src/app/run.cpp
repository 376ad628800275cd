// The program's assembly: the platform of the chosen backend with the self-updater and the
// compiled-in pages, the command table and the hooks on its shell, and the event loop.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "platform/audio_host.h"
#include "platform/platform.h"
#include "platform/running_program.h"
#include "platform/updater/package.h"
#include "platform/updater/updater.h"
#include "platform/web/assets.h"
#include "src/app/app.h"
#include "src/app/app_config.h"
#include "src/app/logging.h"
#include "src/commands/commands.h"
#include "src/dictation/dictation.h"
#include "src/store/store_io.h"

namespace wendro {

constexpr std::string_view kTarget = "wendro_lib";

namespace {

constexpr const char* kPortNote = ".port";

// The port this user's pages were served on last, kept beside the data so the pages find their
// storage at the same origin again.
std::optional<std::uint16_t> remembered_port() {
  auto text = read_small_file(store::app_data_dir() / kPortNote);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty() || text->size() > 5 || text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long port = std::stoul(*text);
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void remember_port(std::uint16_t port, std::optional<std::uint16_t> remembered) {
  if (remembered == port) return;
  if (auto noted = store::write_file(store::app_data_dir() / kPortNote, fmt::format("{}\n", port));
      !noted)
    log::warn(kTarget, "Could not note the pages' port in {}: {}", kPortNote, noted.error());
}

// What a start that cannot go on says, in the log and on standard error.
int refuse_start(const std::string& why) {
  log::error(kTarget, "{}", why);
  log::flush();
  std::fprintf(stderr, "%s\n", why.c_str());
  return 101;
}

}  // namespace

int run(RunOptions options) {
  // Before anything is opened: a closed descriptor 1 or 2 would otherwise become the log file.
  process::ensure_standard_descriptors();
  // A reader that goes away (`wendro | head -1`) must not end the program.
  process::ignore_broken_pipes();
  process::watch_quit_signals();
  log::init_app_log();

  platform::ShellConfig config;
  try {
    if (!run_on_big_stack([&] { config = app_config::build(); })) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
      return 101;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 e.what());
    return 101;
  }

  // An install killed halfway left its staging folder beside the program.
  if (std::size_t stale = updater::remove_stale_staging(platform::running_program_dir()))
    log::info(kTarget, "Removed {} staging folder(s) left by an interrupted update", stale);

  // The self-updater answers the pages' updater calls on the channel of the configuration.
  auto self_updater = std::make_shared<updater::Updater>(updater::UpdaterOptions{
      .manifest_url = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front(),
      .pubkey = config.updater.pubkey,
      .current_version = config.version,
      .program_dir = platform::running_program_dir()});

  platform::PlatformOptions popts;
  popts.backend = options.backend;
  popts.config = std::move(config);
  popts.port = options.port;
  const std::optional<std::uint16_t> last_port = remembered_port();
  popts.remembered_port = last_port;
  popts.claim = [] { return store::claim_app_data_dir(); };
  popts.argv = options.argv;
  popts.announce = options.announce;
  popts.pages = &platform::embedded_assets();
  popts.updater = std::move(self_updater);
  auto made = platform::make_platform(std::move(popts));
  if (!made) {
    std::fprintf(stderr, "error while building Wendro: %s\n", made.error().c_str());
    return 101;
  }
  std::shared_ptr<platform::Platform> platform = std::move(*made);
  AppHandle app = AppHandle::create(platform, platform::default_audio_host());

  auto& shell = platform->shell();
  AppCommands app_commands(app);
  shell.set_command_handler(&app_commands);
  shell.set_window_event_handler([app](platform::WindowEvent& e) { on_window_event(app, e); });
  shell.set_run_event_handler([app](platform::RunEvent e) {
    if (e == platform::RunEvent::Ready) {
      on_setup(app);
    } else {
      on_run_event(app, e);
    }
  });

  // SIGTERM (a logout, a service manager), SIGINT (Control+C) and SIGHUP (a closed terminal) end
  // the program as a quit does. A weak handle: the watcher lives on after the application.
  process::on_quit_signal([weak = WeakAppHandle(app)](int sig) {
    log::info(kTarget, "Received {}: quitting", process::signal_name(sig));
    if (auto a = weak.lock()) a->shell().exit(0);
  });

  if (auto started = platform->start(); !started) return refuse_start(started.error());
  remember_port(platform->port(), last_port);
  int code = shell.run();
  dictation::end_for_quit(app);
  shell.set_command_handler(nullptr);
  log::flush();
  return code;
}

}  // namespace wendro

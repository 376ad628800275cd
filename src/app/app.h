// Start-up: the program's assembly on the shell, the one-time setup hook that builds AppState and
// prepares the windows, the two preload threads, and the hooks that keep the settings window alive
// (close hides it; a re-open shows it again).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "src/app/app_state.h"

namespace wendro {

struct RunOptions {
  std::string backend = "linux";       // "fake" or "linux"
  std::optional<std::uint16_t> port;   // unset: WENDRO_PORT, else the default port
  std::vector<std::string> argv;       // for a restart
  // Receives the "window <label> <url>" and "control <url>" lines.
  std::function<void(std::string_view)> announce;
};

// Builds the application, runs its event loop and returns the exit status when it ends. The
// program's own (run.cpp): it alone links the platform's backends, the updater and the pages.
int run(RunOptions options);

// The setup hook: runs once on the main thread when the event loop starts.
void on_setup(const AppHandle& app);
// Application events: a re-open (Dock icon) shows the settings window again, centred.
void on_run_event(const AppHandle& app, platform::RunEvent event);
// A close request of the settings window is cancelled; the window and the application hide.
void on_window_event(const AppHandle& app, platform::WindowEvent& event);

// Runs one start-up preload: `preload` loads the model `model_id` for `kind` ("speech", "llm").
// A preload that ends the process (a model file its engine cannot survive) would do so at every
// start, before the user could reach the settings and choose another model, so each one is noted
// before it begins (<data>/.<kind>-preload) and the note removed when it ends. A start that finds
// the note naming the same model, as it was on disk then, skips the preload with one log line; the
// model still loads when it is first used. False when it was skipped.
bool guarded_preload(std::string_view kind, const std::string& model_id,
                     const std::function<void()>& preload);

// The first 4 KiB of the file at `path`; none when it cannot be opened.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when the thread cannot be
// started; an exception thrown by `fn` is passed on.
bool run_on_big_stack(const std::function<void()>& fn);

}  // namespace wendro

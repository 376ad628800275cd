#include "src/app/logging.h"

#include <cstdlib>

#include "src/store/store_io.h"

namespace wendro::log {

namespace {

// $XDG_STATE_HOME/com.wendro.app (default ~/.local/state/com.wendro.app), the home folder found as
// the data folder's is: a start without HOME keeps its log beside its data, not in whatever
// folder it was started in.
Result<std::filesystem::path> app_state_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state && std::filesystem::path(state).is_absolute())
    return std::filesystem::path(state) / "com.wendro.app";
  auto home = store::home_dir();
  if (!home) return Error{home.error()};
  return *home / ".local" / "state" / "com.wendro.app";
}

}  // namespace

std::filesystem::path log_dir() {
  auto dir = app_state_dir();
  return dir ? *dir / "logs" : std::filesystem::path();
}

void init_app_log() {
  auto dir = app_state_dir();
  if (!dir) return;  // no home folder at all: standard output only (the data folder fails too)
  // Both folders for the owner alone: the log holds every transcript. A failure here still
  // leaves the file to open in whatever folder there is.
  ignore_failure(store::make_private_dir(*dir));
  ignore_failure(store::make_private_dir(*dir / "logs"));
  init(*dir / "logs");
}

}  // namespace wendro::log

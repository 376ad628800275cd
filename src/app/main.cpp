// The program: starts Wendro on the chosen platform backend and runs until it quits.
//   wendro [--platform linux|fake] [--version] [--help]
// Prints "window <label> <url>" for every window (and with the fake platform "control <url>").
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "src/app/app.h"
#include "src/app/app_config.h"

namespace {

// The options and the environment variables the README documents, one line each.
constexpr const char* kHelp =
    "usage: wendro [--platform linux|fake] [--version] [--help]\n"
    "\n"
    "Options:\n"
    "  --platform linux     the desktop (the default): WebKitGTK windows when DISPLAY is set\n"
    "  --platform fake      every platform seam faked, driven over the printed control channel\n"
    "  --version            print the version and exit\n"
    "  --help, -h           print this help and exit\n"
    "\n"
    "Environment:\n"
    "  WENDRO_PORT                    the pages' loopback port (default 47816; 0 picks a free one)\n"
    "  WENDRO_MODEL_HUB_URL           the model hub's base address (default https://huggingface.co)\n"
    "  WENDRO_PARAKEET_TDT_REPO       Parakeet TDT v3's repository on the hub\n"
    "  WENDRO_EOU_REPO                Parakeet EOU 120M's repository (needed for its download)\n"
    "  WENDRO_WHISPER_REPO            the Whisper models' repository\n"
    "  WENDRO_KOKORO_REPO             Kokoro's repository\n"
    "  WENDRO_QWEN3_REPO              Qwen3 4B's repository\n"
    "  WENDRO_CMUDICT_URL             the pronouncing dictionary's full address\n"
    "  WENDRO_MAX_THREADS             at most this many threads for Whisper and the language model\n"
    "  WENDRO_UPDATE_URL              the update address (its latest.json is checked)\n"
    "  WENDRO_UPDATER_PUBKEY          the update signatures' minisign public key, in Base64\n"
    "  WENDRO_AUDIO_INPUT_FILE        a sound file played as the only microphone, in real time\n"
    "  WENDRO_AUDIO_INPUT_MODE        instant: that file delivered at once\n"
    "  WENDRO_AUDIO_INPUT_FRAMES      that microphone's frames per buffer (default 512)\n"
    "  WENDRO_FAKE_MONITORS           the fake platform's displays, as JSON\n"
    "  WENDRO_FAKE_SYSTEM             linux: the fake platform acts as a Linux desktop\n"
    "  PIPER_ESPEAKNG_DATA_DIRECTORY  the folder that holds espeak-ng-data\n"
    "  XDG_DATA_HOME                  the data folder's parent (default ~/.local/share)\n"
    "  XDG_STATE_HOME                 the log folder's parent (default ~/.local/state)\n"
    "  XDG_CACHE_HOME                 the cache folder's parent (default ~/.cache)\n"
    "  XDG_CONFIG_HOME                where launch at login puts autostart/ (default ~/.config)\n"
    "  DISPLAY                        the X display of the desktop's windows\n";

}  // namespace

int main(int argc, char** argv) {
  wendro::RunOptions options;
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--platform" && i + 1 < argc) {
      options.backend = argv[++i];
    } else if (arg.starts_with("--platform=")) {
      options.backend = std::string(arg.substr(std::strlen("--platform=")));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("wendro %s\n", wendro::app_config::kVersion);
      return 0;
    } else {
      std::fprintf(stderr, "wendro: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // Through the log's writer of standard output, so an unread pipe blocks no announcement either
  // (the snippet form's window is announced while the program runs).
  options.announce = [](std::string_view line) {
    wendro::log::write_stdout_line(std::string(line) + "\n");
  };
  return wendro::run(std::move(options));
}

// The program: starts Wendro on the chosen platform backend and runs until it quits.
//   wendro [--platform linux|fake]
// Prints "window <label> <url>" for every window (and with the fake platform "control <url>").
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "src/app/app.h"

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
      std::printf("usage: wendro [--platform linux|fake]\n");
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

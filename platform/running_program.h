// The program's own file, for a restart: saved at start-up, because after an update renamed a
// new file over it /proc/self/exe names the old, deleted one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace wendro::platform {

// The running program's file as it was at start-up, saved by the first call (the process
// control backends make it while the platform starts). A restart runs this path, so the new
// version starts after an update.
const std::filesystem::path& running_program_path();
// The directory of the running program.
std::filesystem::path running_program_dir();
// Runs the program saved at start-up in place of this process, with `argv` (argv[0] first; the
// environment is kept). Returns only when that fails.
Status exec_program(const std::vector<std::string>& argv);

}  // namespace wendro::platform

/*
 * Remembers the path of the running executable and, for a restart, replaces the process image with
 * that file.
 */
#include "platform/running_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wendro::platform {
namespace fs = std::filesystem;

const fs::path& running_program_path() {
  // The initializer runs only on the first call, so a failed lookup is kept too, as an empty path.
  static const fs::path saved = [] {
    std::error_code ec;
    auto exe = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
  }();
  return saved;
}

fs::path running_program_dir() {
  const fs::path& exe = running_program_path();
  std::error_code ec;
  return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

Status exec_program(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.emplace_back("wendro");
  std::vector<char*> raw;
  // The pointers refer into the strings of `args`, which must therefore stay unchanged until the
  // exec call.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  const fs::path& exe = running_program_path();
  // Without a saved path (no /proc), the name the program was started by is the best guess.
  if (exe.empty())
    ::execvp(raw[0], raw.data());
  else
    ::execv(exe.c_str(), raw.data());
  // A successful exec never returns, so getting here already means failure.
  return err(fmt::format("Failed to restart {}: {}", exe.empty() ? args[0] : exe.string(),
                         std::strerror(errno)));
}

}  // namespace wendro::platform

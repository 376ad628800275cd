// Starting the real program (or another) as a child for the benchmarks: a home of its own under
// `home` (its data, state and configuration there), a port of its own, its standard output on a
// pipe for the lines it announces.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace wendro::bench {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

inline Child spawn(const std::string& exe, std::vector<std::string> args,
                   const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("WENDRO_PORT=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_STATE_HOME=" + (home / "state").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("WENDRO_PORT=0");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  Child c;
  if (::pipe2(out, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  c.out = out[0];
  return c;
}

// The URL of the settings window from the program's output.
inline std::string settings_url(int fd) {
  std::string pending;
  for (;;) {
    auto nl = pending.find('\n');
    while (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind("window settings ", 0) == 0) return line.substr(16);
      nl = pending.find('\n');
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return "";
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace wendro::bench

// The client side of the bridge's load runs, shared by the load test and the load benchmark: the
// core started in a child process that reports its port and page tokens through a pipe, its peak
// memory, and a flood of HTTP connections opened at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wendro::testing {

struct LoadCore {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::vector<std::string> tokens;  // one per page window, in the order the core wrote them
  int quit = -1;                    // closing it ends the core
};

// Forks and runs `run(out, quit)` in the child; it must write "<port>\n" then one token per line
// for `windows` windows to `out`, serve until `quit` reaches its end, and never return. False when
// the child could not be started or ended before it said all that.
inline bool start_load_core(LoadCore& core, int windows,
                            const std::function<void(int out, int quit)>& run) {
  int hello[2], quit[2];
  if (::pipe(hello) != 0 || ::pipe(quit) != 0) return false;
  core.pid = ::fork();
  if (core.pid < 0) return false;
  if (core.pid == 0) {
    ::close(hello[0]);
    ::close(quit[1]);
    run(hello[1], quit[0]);
    ::_exit(0);
  }
  ::close(hello[1]);
  ::close(quit[0]);
  core.quit = quit[1];
  std::string text;
  char buf[4096];
  while (std::count(text.begin(), text.end(), '\n') < windows + 1) {
    ssize_t n = ::read(hello[0], buf, sizeof buf);
    if (n <= 0) {
      ::close(hello[0]);
      return false;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(hello[0]);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  core.port = static_cast<std::uint16_t>(std::stoi(lines[0]));
  core.tokens.assign(lines.begin() + 1, lines.end());
  return true;
}

// The process's peak resident memory (VmHWM) in KiB, 0 when unknown.
inline std::size_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

struct FloodResult {
  int connected = 0;
  int connect_failed = 0;
  std::map<std::string, int> statuses;  // "200", "503", ... or "none" for no answer
  std::chrono::steady_clock::duration took{};
};

// Opens `count` connections to 127.0.0.1:`port` at once, then sends `request` on each and reads
// every answer's status until all have closed or `limit` has passed.
inline FloodResult flood(std::uint16_t port, const std::string& request, int count,
                         std::chrono::steady_clock::duration limit) {
  FloodResult r;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ++r.connect_failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  r.connected = static_cast<int>(fds.size());
  for (int fd : fds) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<std::string> got(fds.size());  // the start of each answer: its status line
  std::vector<bool> done(fds.size(), false);
  std::size_t open = fds.size();
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> ps;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) {
        ps.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    if (::poll(ps.data(), ps.size(), 1000) <= 0) continue;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      if (!(ps[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::size_t i = which[k];
      ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
      if (n > 0) {
        if (got[i].size() < 64)
          got[i].append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
        continue;
      }
      done[i] = true;
      --open;
    }
  }
  r.took = std::chrono::steady_clock::now() - t0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    ++r.statuses[got[i].size() >= 12 ? got[i].substr(9, 3) : "none"];
  }
  return r;
}

}  // namespace wendro::testing

// Starts the real program headless (`wendro --platform fake`) for end-to-end tests and reads the
// lines it announces: "window <label> <url>" per window and "control <url>".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace wendro::testing {

class HeadlessProgram {
 public:
  HeadlessProgram() = default;
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;
  ~HeadlessProgram() { stop(); }

  // Starts the program as the last argument of `command` (a tracer, say): pid() is then the
  // command's, and the program its child.
  void run_under(std::vector<std::string> command) { wrapper_ = std::move(command); }

  // Runs the program with the current environment plus `extra_env` ("NAME=value") and
  // WENDRO_PORT=0 (unless `extra_env` names it: "WENDRO_PORT=" leaves it unset), and waits until it
  // has announced the control channel. False when it did not within `timeout`. Without `drain` its
  // standard output is not read after that.
  bool start(std::vector<std::string> extra_env = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(60), bool drain = true) {
    std::string exe = std::string(WENDRO_BINARY_DIR) + "/src/wendro";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 12) != "WENDRO_PORT=") env.emplace_back(*e);
    // The first of a name is the one the program reads.
    for (auto& e : extra_env) env.push_back(std::move(e));
    env.emplace_back("WENDRO_PORT=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = wrapper_;
    args.insert(args.end(), {exe, "--platform", "fake"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_fd_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (control_url().empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) return false;
    }
    if (!drain) return true;
    // Keeps reading, so the output is there for the test to look at.
    drain_ = std::thread([this] {
      while (running_ && !eof_) read_some(std::chrono::milliseconds(200));
    });
    return true;
  }

  // Ends the program with `sig`; returns its exit status (-1 when a signal ended it or it never
  // ran).
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    return wait();
  }

  // Waits for the program (or the command it runs under) to end by itself; its exit status.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    running_ = false;
    if (drain_.joinable()) drain_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  // True while the program runs (it has not ended, whatever ended it).
  bool running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};  // WNOWAIT: an ended program stays for stop() to collect
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // The reader goes away, as `head -1` does after its line (only without `drain`).
  void close_output() {
    if (drain_.joinable() || out_fd_ < 0) return;
    ::close(out_fd_);
    out_fd_ = -1;
  }

  std::string window_url(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::string() : it->second;
  }
  std::string control_url() const {
    std::lock_guard lock(mutex_);
    return control_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // "http://127.0.0.1:<port>/index.html?token=T" -> port, "/ws?token=T", origin
  std::uint16_t port() const {
    std::string c = control_url();
    auto colon = c.find(':', 5);
    return static_cast<std::uint16_t>(std::stoi(c.substr(colon + 1)));
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::string socket_path(const std::string& label) const {
    std::string url = window_url(label);
    auto t = url.find("token=");
    return t == std::string::npos ? std::string() : "/ws?" + url.substr(t);
  }
  std::string control_path() const {
    std::string c = control_url();
    return c.substr(c.find("/control"));
  }

 private:
  bool read_some(std::chrono::milliseconds timeout) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      lines_.push_back(line);
      if (line.rfind("window ", 0) == 0) {
        auto sp = line.find(' ', 7);
        windows_[line.substr(7, sp - 7)] = line.substr(sp + 1);
      } else if (line.rfind("control ", 0) == 0) {
        control_ = line.substr(8);
      }
    }
    return true;
  }

  std::vector<std::string> wrapper_;
  mutable std::mutex mutex_;  // guards lines_, windows_ and control_ once draining runs
  std::thread drain_;
  std::atomic<bool> running_{true};
  std::atomic<bool> eof_{false};
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> windows_;
  std::string control_;
};

}  // namespace wendro::testing

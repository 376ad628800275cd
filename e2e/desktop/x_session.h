// A desktop of its own for the desktop tests: Xvfb on a display number it picks itself, a window
// manager with the configuration Debian installs (openbox unless the test names another; both
// speak EWMH), and PulseAudio with a null sink and a pipe source that the
// test feeds. Every process is started with a death signal tied to the test, so a test that
// crashes or is killed leaves nothing running; the destructor ends them in reverse order.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wendro::desktop_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One child process with its output in a file.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // `env` entries replace or add to the test's environment. `keep_fd` stays open in the child.
  bool start(const std::vector<std::string>& argv, const fs::path& log,
             const std::map<std::string, std::string>& env = {}, int keep_fd = -1) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      std::string name(kv.substr(0, kv.find('=')));
      if (!env.count(name)) envs.emplace_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = argv;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does: a stop right away reaches its group
    if (pid_ == 0) {
      // Dies with the test; its own process group so a stop reaches its children too.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      setpgid(0, 0);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    return true;
  }

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits for the process to end by itself; its exit status, none after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return exit_status_;
  }
  // SIGTERM, then SIGKILL after a grace period, to the whole process group. Each signal goes
  // once: the program takes a second SIGTERM during its quit as "now", and ended at once it
  // would leave keys it replays held down for the next test. The grace is a bound against a
  // hang, not a time a loaded machine's quit must beat.
  void stop(std::chrono::milliseconds grace = 30s) {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    if (!wait(grace)) {
      signal(SIGKILL);
      wait(5s);
    }
    pid_ = -1;
  }

 private:
  void signal(int sig) {
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

// The first window below `from` (depth first, in stacking order) that `match` accepts; 0 if none.
inline Window find_window(Display* d, Window from, const std::function<bool(Window)>& match) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  Window hit = 0;
  if (!XQueryTree(d, from, &root, &parent, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !hit; ++i) {
    if (match(kids[i])) hit = kids[i];
    else hit = find_window(d, kids[i], match);
  }
  if (kids) XFree(kids);
  return hit;
}

// A window's title ("" when it has none).
inline std::string window_title(Display* d, Window w) {
  char* name = nullptr;
  if (!XFetchName(d, w, &name) || !name) return {};
  std::string title(name);
  XFree(name);
  return title;
}

// Starts Xvfb with `args` on a display number it picks: Xvfb writes the number to a pipe once it
// accepts clients, and `display` gets ":<number>". Why it could not start ("" when it did).
inline std::string start_xvfb(Child& xvfb, const std::vector<std::string>& args,
                              const fs::path& log, std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return "cannot create a pipe";
  std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"};
  argv.insert(argv.end(), args.begin(), args.end());
  bool ok = xvfb.start(argv, log, {}, fds[1]);
  ::close(fds[1]);
  if (!ok) return "cannot start Xvfb";
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty()) return "Xvfb did not start: " + read_file(log);
  display = ":" + number.substr(0, number.find('\n'));
  return {};
}

class XSession {
 public:
  XSession() = default;
  ~XSession() { stop(); }

  // Why the session could not start ("" when it did).
  std::string start(std::vector<std::string> window_manager = {"openbox", "--sm-disable"}) {
    char tmpl[] = "/tmp/wendro-desktop-XXXXXX";
    if (!mkdtemp(tmpl)) return "cannot create a temporary directory";
    dir_ = tmpl;
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    for (const char* tool : {"Xvfb", window_manager[0].c_str(), "pulseaudio", "pactl"})
      if (!on_path(tool)) return std::string(tool) + " is not installed";

    if (auto why = start_xvfb(xvfb_,
                              {"-screen", "0", "1280x800x24", "-noreset", "+extension", "RECORD"},
                              dir_ / "xvfb.log", display_);
        !why.empty())
      return why;
    ::setenv("DISPLAY", display_.c_str(), 1);

    // The home has no configuration of its own: the window manager reads the system's, with all
    // the keys it binds (openbox's /etc/xdg/openbox/rc.xml, i3's /etc/i3/config).
    const std::string wm = window_manager[0];
    if (!window_manager_.start(window_manager, dir_ / (wm + ".log"), env()))
      return "cannot start " + wm;
    if (!wait_until([] { return window_manager_running(); }, 60s))
      return wm + " did not start: " + read_file(dir_ / (wm + ".log"));

    pulse_socket_ = dir_ / "pulse.sock";
    fifo_ = dir_ / "mic.fifo";
    if (!pulse_.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--disable-shm=yes", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket=" + pulse_socket_.string(),
                       "-L", "module-null-sink sink_name=wendro_null", "-L",
                       "module-pipe-source source_name=wendro_pipe format=s16le rate=16000 "
                       "channels=1 file=" + fifo_.string()},
                      dir_ / "pulse.log", env()))
      return "cannot start pulseaudio";
    if (!wait_until([&] { return fs::exists(pulse_socket_) && fs::exists(fifo_); }, 60s))
      return "pulseaudio did not start: " + read_file(dir_ / "pulse.log");
    Child pactl;
    pactl.start({"pactl", "set-default-source", "wendro_pipe"}, dir_ / "pactl.log", env());
    if (pactl.wait(60s) != 0) return "pactl failed: " + read_file(dir_ / "pactl.log");
    ::setenv("PULSE_SERVER", ("unix:" + pulse_socket_.string()).c_str(), 1);
    return {};
  }

  void stop() {
    stop_feeding();
    pulse_.stop();
    window_manager_.stop();
    xvfb_.stop();
    if (!dir_.empty() && !std::getenv("WENDRO_KEEP_DESKTOP")) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // The environment a program of the session runs with: the display, PulseAudio, a home,
  // runtime and data directories of the session's own (never the user's).
  std::map<std::string, std::string> env(const std::string& home_name = "home") const {
    fs::path home = dir_ / home_name;
    std::map<std::string, std::string> e{
        {"DISPLAY", display_},
        {"HOME", home.string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},  // one program instance per home
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"NO_AT_BRIDGE", "1"},
    };
    if (!pulse_socket_.empty()) e["PULSE_SERVER"] = "unix:" + pulse_socket_.string();
    return e;
  }

  // Wendro's environment on this desktop: a page port of its own and two threads.
  std::map<std::string, std::string> program_env(const std::string& home_name) const {
    auto e = env(home_name);
    e["WENDRO_PORT"] = "0";
    e["WENDRO_MAX_THREADS"] = "2";
    return e;
  }

  // The command that starts Wendro here, line-buffered so a test reads its lines as written.
  static std::vector<std::string> program_command() {
    return {"stdbuf", "-oL", std::string(WENDRO_BINARY_DIR) + "/src/wendro", "--platform", "linux"};
  }

  // Writes 16 kHz mono 16-bit PCM into the pipe source, at the pace of real time, then silence
  // until stop_feeding().
  void feed(std::vector<std::int16_t> pcm) {
    stop_feeding();
    feeding_ = true;
    feeder_ = std::thread([this, pcm = std::move(pcm)] {
      // Never blocking: while nobody records, the source stops reading and the pipe fills; a
      // microphone's sound is then simply lost.
      int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      const std::size_t chunk = 1600;  // 100 ms
      std::size_t at = 0;
      std::vector<std::int16_t> silence(chunk, 0);
      auto next = std::chrono::steady_clock::now();
      while (feeding_) {
        const std::int16_t* data = silence.data();
        std::size_t n = chunk;
        if (at < pcm.size()) {
          data = pcm.data() + at;
          n = std::min(chunk, pcm.size() - at);
          at += n;
        }
        if (::write(fd, data, n * 2) < 0 && errno != EAGAIN) break;
        next += 100ms;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  void stop_feeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  const fs::path& dir() const { return dir_; }
  const std::string& display() const { return display_; }

 private:
  // An EWMH window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
  static bool window_manager_running() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", 0), 0,
                       1, 0, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    XCloseDisplay(d);
    return items == 1;
  }

  static bool on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream s(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(s, d, ':'))
      if (::access((fs::path(d) / tool).c_str(), X_OK) == 0) return true;
    return false;
  }

  fs::path dir_;
  std::string display_;
  fs::path pulse_socket_, fifo_;
  Child xvfb_, window_manager_, pulse_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

// The session the suite runs in (null when it could not start), for the suite's other files.
inline XSession*& suite_session() {
  static XSession* session = nullptr;
  return session;
}

// For the suite's other files: a case skips when the session could not start.
#define REQUIRE_DESKTOP()                                       \
  do {                                                          \
    if (!suite_session()) GTEST_SKIP() << "no desktop session"; \
  } while (0)

// The text of a selection ("clipboard", "primary") as xclip reads it; none when nobody owns it or
// the owner offers no text.
inline std::optional<std::string> selection_text(const XSession& session, const std::string& selection) {
  static std::atomic<int> n{0};
  fs::path out = session.dir() / ("selection-" + std::to_string(++n) + ".txt");
  Child xclip;
  if (!xclip.start({"xclip", "-o", "-selection", selection}, out, session.env())) return std::nullopt;
  if (xclip.wait(10s) != 0) return std::nullopt;
  return read_file(out);
}

// Hands a selection to xclip, which owns it with `text` until another client takes it.
inline bool own_selection(const XSession& session, Child& xclip, const std::string& selection,
                          const std::string& text) {
  static std::atomic<int> n{0};
  fs::path file = session.dir() / ("own-" + std::to_string(++n) + ".txt");
  std::ofstream(file) << text;
  if (!xclip.start({"xclip", "-selection", selection, "-i", file.string()},
                   session.dir() / "xclip-own.log", session.env()))
    return false;
  return wait_until([&] { return selection_text(session, selection) == text; }, 60s);
}

}  // namespace wendro::desktop_testing


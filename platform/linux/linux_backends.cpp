#include "platform/linux/linux_backends.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/running_program.h"

extern char** environ;

namespace wendro::platform {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- launch at login

XdgLaunchAtLogin::XdgLaunchAtLogin(std::string product_name, fs::path executable)
    : product_(std::move(product_name)), executable_(std::move(executable)) {}

fs::path XdgLaunchAtLogin::entry_path() const {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute())
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = fs::path(h) / ".config";
  else
    base = ".config";
  return base / "autostart" / (product_ + ".desktop");
}

std::string desktop_exec_value(const fs::path& path) {
  // Inside double quotes the Exec key needs '"', '`', '$' and '\' escaped with a backslash; the
  // value as a whole is a desktop-entry string, where a backslash is written twice; and '%' starts
  // a field code unless doubled.
  std::string quoted = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

Status XdgLaunchAtLogin::enable() {
  fs::path entry = entry_path();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", entry.parent_path().string(), ec.message()));
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << product_ << "\n"
       << "Comment=" << product_ << " startup script\n"
       << "Exec=" << desktop_exec_value(executable_) << "\n"
       << "StartupNotify=false\n"
       << "Terminal=false\n";
  // Written next to the entry and renamed over it, so a session never sees half an entry.
  fs::path tmp = entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return err(fmt::format("Failed to write {}", tmp.string()));
    out << text.str();
    out.flush();
    if (!out) return err(fmt::format("Failed to write {}", tmp.string()));
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return err(fmt::format("Failed to write {}: {}", entry.string(), ec.message()));
  }
  return {};
}

Status XdgLaunchAtLogin::disable() {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) return err(fmt::format("Failed to remove {}: {}", entry_path().string(), ec.message()));
  return {};
}

Result<bool> XdgLaunchAtLogin::is_enabled() const {
  std::error_code ec;
  bool exists = fs::exists(entry_path(), ec);
  if (ec) return err(fmt::format("Failed to read {}: {}", entry_path().string(), ec.message()));
  return exists;
}

// ---------------------------------------------------------------- URL opener

Status SpawnUrlOpener::open(std::string_view url) {
  std::string arg(url);
  std::vector<char*> argv{program_.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The program ignores SIGPIPE; the opener and the browser it starts get the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program_.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err(fmt::format("Failed to run {}: {}", program_, std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err(fmt::format("Failed to wait for {}: {}", program_, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return err(fmt::format("{} failed to open {} (exit status {})", program_, url,
                           WEXITSTATUS(status)));
  return err(fmt::format("{} was ended by signal {} while opening {}", program_,
                         WIFSIGNALED(status) ? WTERMSIG(status) : 0, url));
}

// ---------------------------------------------------------------- process control

ExecProcessControl::ExecProcessControl(Shell& shell, std::vector<std::string> argv)
    : shell_(shell), argv_(std::move(argv)) {
  running_program_path();  // saved now, before any update can replace the file
}

void ExecProcessControl::exit(int code) { shell_.exit(code); }

// The path saved at start-up, not /proc/self/exe: after an update that names the replaced file.
Status ExecProcessControl::restart() { return exec_program(argv_); }

// ---------------------------------------------------------------- clock

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

std::tm SystemClock::local_time(std::chrono::system_clock::time_point when) const {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// ---------------------------------------------------------------- not available yet

Status UnavailableGlobalShortcuts::register_shortcut(std::string_view accelerator, ShortcutHandler) {
  return err(fmt::format("global shortcuts are not available on this platform ({})", accelerator));
}

Result<std::optional<std::string>> UnavailableClipboard::get_text() {
  return err("the clipboard is not available on this platform");
}
Status UnavailableClipboard::set_text(const std::string&) {
  return err("the clipboard is not available on this platform");
}
Status UnavailableClipboard::clear() { return err("the clipboard is not available on this platform"); }

Status UnavailableKeySynth::send(const KeyStroke&) {
  return err("key synthesis is not available on this platform");
}

// ---------------------------------------------------------------- permissions

LinuxPermissions::LinuxPermissions(std::shared_ptr<AudioHost> audio, XExtensions extensions)
    : audio_(std::move(audio)), extensions_(extensions) {}

bool LinuxPermissions::check(Permission permission) {
  switch (permission) {
    case Permission::Accessibility: return extensions_.xtest;
    case Permission::InputMonitoring: return extensions_.record;
    case Permission::Microphone: {
      // Listed afresh each time: a microphone plugged in while the page asks counts at once.
      if (!audio_) return false;
      auto inputs = audio_->input_devices();
      return inputs && !inputs->empty();
    }
    default: return true;  // the camera, the disk and the screen: nothing on X11 restricts them
  }
}

}  // namespace wendro::platform

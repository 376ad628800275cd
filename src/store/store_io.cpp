#include "src/store/store_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"

namespace fs = std::filesystem;

namespace wendro::store {
namespace {

constexpr const char* kAppId = "com.wendro.app";
constexpr std::string_view kTempSuffix = ".tmp";

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mode a folder is created with: the data folder is its owner's alone (it holds what the user
// dictated), everything else has the usual access, less the umask.
mode_t new_dir_mode(const fs::path& p) {
  auto data = try_app_data_dir();
  return data && p.lexically_normal() == data->lexically_normal() ? 0700 : 0777;
}

// mkdir -p, giving the error of the mkdir that failed.
int create_dir_all(const fs::path& p) {
  if (p.empty()) return 0;
  if (::mkdir(p.c_str(), new_dir_mode(p)) == 0) return 0;
  int e = errno;
  if (e != ENOENT) return is_dir(p) ? 0 : e;
  fs::path parent = p.parent_path();
  if (parent == p) return e;
  if (int pe = create_dir_all(parent); pe != 0) return pe;
  if (::mkdir(p.c_str(), new_dir_mode(p)) == 0) return 0;
  e = errno;
  return is_dir(p) ? 0 : e;
}

// The file a write replaces: the final target when `path` is a symbolic link, so a linked store
// file stays linked.
fs::path resolve_links(fs::path path) {
  for (int i = 0; i < 40; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Whether `target` lies in `folder` or below it, both with their links resolved.
bool inside(const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  fs::path t = fs::weakly_canonical(target, ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto ti = t.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++ti)
    if (ti == t.end() || *ti != *fi) return false;
  return ti != t.end();
}

// Store files that must not be replaced, with the error a write of them gives: one that exists
// but could not be read (the defaults in memory are not what it holds), or one that could not be
// parsed and could not be kept aside. A later successful read, or the file being gone, lifts it.
struct Blocked {
  std::mutex mutex;  // guards paths
  std::map<std::string, std::string> paths;
};

Blocked& blocked() {
  static Blocked* b = new Blocked();  // never destroyed: stores are written during exit
  return *b;
}

void block(const fs::path& path, std::string why) {
  auto& b = blocked();
  std::lock_guard lock(b.mutex);
  b.paths[path.lexically_normal().string()] = std::move(why);
}

void unblock(const fs::path& path) {
  auto& b = blocked();
  std::lock_guard lock(b.mutex);
  b.paths.erase(path.lexically_normal().string());
}

std::optional<std::string> block_of(const fs::path& path) {
  auto& b = blocked();
  std::lock_guard lock(b.mutex);
  auto it = b.paths.find(path.lexically_normal().string());
  if (it == b.paths.end()) return std::nullopt;
  return it->second;
}

std::atomic<int> injected_write_error{0};

Status write_all(int fd, std::string_view text) {
  if (int e = injected_write_error.load(); e != 0) return err(os_error_text(e));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves a file whose content cannot be parsed out of the way so no later write replaces it. When
// that fails the file stays, and writes of it are refused until it can be read again.
void keep_aside(const fs::path& path, std::string_view log_target, const std::string& reason) {
  fs::path aside;
  for (int i = 0; i < 10000 && aside.empty(); ++i) {
    fs::path candidate = path;
    candidate += i == 0 ? std::string(".corrupt") : fmt::format(".corrupt.{}", i);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) aside = candidate;
  }
  if (aside.empty()) {  // ten thousand earlier copies: a name of its own from the clock
    aside = path;
    aside += fmt::format(".corrupt.{}-{}",
                         std::chrono::system_clock::now().time_since_epoch().count(),
                         new_uuid_v4().substr(0, 8));
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    std::string why = os_error_text(errno);
    log::warn(log_target,
              "{} could not be parsed ({}) and could not be kept aside ({}); using the defaults "
              "and leaving the file as it is",
              path.string(), reason, why);
    block(path, fmt::format("{} could not be parsed and could not be kept aside ({}); it is not "
                            "overwritten",
                            path.filename().string(), why));
    return;
  }
  unblock(path);
  log::warn(log_target, "{} could not be parsed ({}); kept it as {} and went on with the defaults",
            path.string(), reason, aside.filename().string());
}

// The whole of a store file, or the errno that stopped the read. Only a regular file of at most
// kMaxStoreBytes is read: a FIFO would block the caller for ever, a device or a huge file would
// be read until memory ran out.
struct ReadText {
  std::string text;
  int error = 0;
  bool special = false;  // not a regular file: nothing was read
};

ReadText read_store_text(const fs::path& path, const struct stat& st) {
  ReadText r;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    r.special = true;
    return r;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    r.error = errno;
  } else if (S_ISDIR(opened.st_mode)) {
    r.error = EISDIR;
  } else if (!S_ISREG(opened.st_mode)) {
    r.special = true;
  } else if (static_cast<std::uint64_t>(opened.st_size) > kMaxStoreBytes) {
    r.error = EFBIG;
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = errno;
        break;
      }
      if (n == 0) break;
      if (r.text.size() + static_cast<std::size_t>(n) > kMaxStoreBytes) {  // grew while read
        r.error = EFBIG;
        break;
      }
      r.text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return r;
}

}  // namespace

std::string new_uuid_v4() {
  uuid_t id;
  ::uuid_generate_random(id);
  char text[37];
  ::uuid_unparse_lower(id, text);
  return text;
}

Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return err("unknown path");
}

Result<fs::path> try_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / kAppId;
  }
  auto home = home_dir();
  if (!home) return err(home.error());
  return *home / ".local" / "share" / kAppId;
}

fs::path app_data_dir() {
  auto dir = try_app_data_dir();
  if (!dir) {
    std::string message = fmt::format("Failed to get app data dir: {}", dir.error());
    log::error("wendro_lib", "{}", message);
    log::flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  return *dir;
}

fs::path store_path(std::string_view file_name) { return app_data_dir() / fs::path(file_name); }

ReadOutcome read_file(const fs::path& path, std::string_view log_target,
                      const std::function<Status(const json::Value&)>& decode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    unblock(path);
    return ReadOutcome::Missing;
  }

  ReadText r = read_store_text(path, st);
  if (r.special) {
    // Nothing in it to lose: a write replaces it with a regular file.
    log::warn(log_target, "{} is not a regular file; using the defaults", path.string());
    return ReadOutcome::Fallback;
  }
  if (r.error != 0) {
    // Nothing to keep aside: the file (or directory) stays where it is, and no write replaces it
    // with defaults it never held.
    std::string why = os_error_text(r.error);
    log::warn(log_target, "Could not read {} ({}); using the defaults and keeping the file",
              path.string(), why);
    block(path, why);
    return ReadOutcome::Fallback;
  }

  auto value = json::parse(r.text);
  if (!value) {
    keep_aside(path, log_target, value.error());
    return ReadOutcome::Fallback;
  }
  if (auto st2 = decode(*value); !st2) {
    keep_aside(path, log_target, st2.error());
    return ReadOutcome::Fallback;
  }
  unblock(path);
  return ReadOutcome::Parsed;
}

void inject_write_error(int errnum) { injected_write_error = errnum; }

Status write_file(const fs::path& path, std::string_view text, WriteMode mode) {
  if (text.size() > kMaxStoreBytes) {
    return err(fmt::format("Not saved: {} would grow to {:.1f} MiB, more than the {} MiB a store "
                           "file may hold",
                           path.filename().string(), double(text.size()) / (1024.0 * 1024.0),
                           kMaxStoreBytes / (1024 * 1024)));
  }
  if (int e = create_dir_all(path.parent_path()); e != 0) return err(os_error_text(e));

  if (auto why = block_of(path); why && !mode.replace_unread) return err(*why);

  // A link is followed only within the store's own folder: one that leads elsewhere (to a file
  // the user never meant this program to write, /etc/passwd for a program run as root) is
  // replaced by the file itself, and what it pointed to is left alone.
  fs::path target = resolve_links(path);
  if (target != path && !inside(target, path.parent_path())) {
    log::warn("wendro_lib::store", "{} links to {}, outside {}; replacing the link by the file",
              path.string(), target.string(), path.parent_path().string());
    target = path;
  }
  // A name of this write's own: with one fixed name, a second writer of the folder (another
  // thread's write of the same file, a second program) removed or renamed this write's file
  // under it. A write cut short by a crash leaves its file, which the next start sweeps
  // (sweep_temp_files) while it holds the folder.
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = target.parent_path() /
           fmt::format(".{}.{}{}", target.filename().string(), new_uuid_v4().substr(0, 8),
                       kTempSuffix);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.new_file_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return err(os_error_text(errno));
  auto fail = [&](int e) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  };

  struct stat old {};
  bool exists = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (mode.force) {
    if (::fchmod(fd, mode.new_file_mode) != 0) return fail(errno);
  } else if (exists) {
    ::fchmod(fd, old.st_mode & 07777);
  }

  if (auto st = write_all(fd, text); !st) {
    ::close(fd);
    ::unlink(temp.c_str());
    return st;
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  }
  unblock(path);  // the file holds what was written now
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Status write_json(const fs::path& path, const json::Json& value, WriteMode mode) {
  auto text = json::write(value, {.pretty = true, .strict = true});
  if (!text) return err(text.error());
  return write_file(path, *text, mode);
}

Status make_private_dir(const fs::path& dir) {
  if (int e = create_dir_all(dir.parent_path()); e != 0) return err(os_error_text(e));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  // Only the owner's own folder is tightened; one of another user's is theirs to set.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0)
    return err(os_error_text(errno));
  return {};
}

void sweep_temp_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // This program's own temporary names (".<file>.<8 hex>.tmp"), and the one fixed name earlier
    // versions wrote ("<file>.json.tmp").
    const bool ours = (name.starts_with('.') && name.ends_with(kTempSuffix)) ||
                      name.ends_with(std::string(".json") + std::string(kTempSuffix));
    std::error_code sec;
    if (!ours || !it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    log::info("wendro_lib::store", "Removing {}, left by a write that never ended",
              it->path().string());
    fs::remove(it->path(), sec);
  }
}

namespace {
int g_data_lock_fd = -1;  // held open (and so locked) for the life of the process
fs::path g_data_lock_dir;  // the folder it locks
}  // namespace

Status claim_app_data_dir() {
  const fs::path dir = app_data_dir();
  if (Status made = make_private_dir(dir); !made)
    return err(fmt::format("Wendro cannot use its data folder {}: {}", dir.string(),
                           made.error()));
  if (g_data_lock_fd >= 0 && g_data_lock_dir == dir) return {};  // claimed by this process
  const fs::path lock = dir / kDataLockName;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return err(fmt::format("Wendro cannot use its data folder {}: {} could not be opened ({})",
                           dir.string(), lock.filename().string(), os_error_text(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e != EWOULDBLOCK) {
      // A file system without locks (some network shares): run unguarded rather than not at all.
      log::warn("wendro_lib::store",
                "Could not lock {} ({}); a second Wendro on this data folder would not be noticed",
                lock.string(), os_error_text(e));
      g_data_lock_fd = fd;
      g_data_lock_dir = dir;
      return {};
    }
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    std::string pid(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    const bool known = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
    return err(fmt::format(
        "Wendro is already running with the data folder {}{}. Only one Wendro can use a data "
        "folder at a time: use the one that runs, or quit it before starting Wendro again.",
        dir.string(), known ? fmt::format(" (process {})", pid) : std::string()));
  }
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  g_data_lock_fd = fd;
  g_data_lock_dir = dir;
  // No other program writes here now: what an earlier one left half-written can go.
  sweep_temp_files(dir);
  return {};
}

}  // namespace wendro::store

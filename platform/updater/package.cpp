#include "platform/updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace wendro::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStagingPrefix = ".wendro-update-";

// A name the package may use: relative, no "." or ".." parts, no empty parts.
std::optional<std::string> safe_path(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part(name.data() + start,
                          (slash == std::string::npos ? name.size() : slash) - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return name;
}

Status write_file(const fs::path& path, const std::string& bytes, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string damaged(archive* a) {
  const char* why = archive_error_string(a);
  return fmt::format("the update package is not a complete gzip stream of a tar archive ({})",
                     why ? why : "unreadable");
}

}  // namespace

// One install at a time in a program directory, whichever process or thread runs it: an
// exclusive lock on the directory itself, so nothing is left behind once it is released. Outside
// the anonymous namespace: the staging's state holds one.
class InstallLock {
 public:
  // Without `wait`, a lock another install holds is an error (EWOULDBLOCK) at once.
  explicit InstallLock(const fs::path& dir, bool wait = true) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

namespace {

// What an install changed, in order, so a failure can take it back step by step.
struct Step {
  enum Kind { Replaced, MadeFolder, MovedLinkAside } kind;
  fs::path path;
  std::optional<fs::path> kept;  // Replaced: the old file's copy; MovedLinkAside: the link
};

void undo(const std::vector<Step>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    switch (it->kind) {
      case Step::Replaced:
        if (it->kept)
          ::rename(it->kept->c_str(), it->path.c_str());
        else
          ::unlink(it->path.c_str());
        break;
      case Step::MadeFolder:
        ::rmdir(it->path.c_str());
        break;
      case Step::MovedLinkAside:
        ::rename(it->kept->c_str(), it->path.c_str());
        break;
    }
  }
}

// Removes the staging folders in `dir` (ours only: the prefix, six more characters, a real
// folder, never a link), for the caller that holds the install lock.
std::size_t remove_staging_folders(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 6) continue;
    std::error_code kind_ec;
    if (!e.is_directory(kind_ec) || e.is_symlink(kind_ec)) continue;
    // remove_all takes links inside the folder away as links, never what they point at.
    if (fs::remove_all(e.path(), kind_ec) != static_cast<std::uintmax_t>(-1)) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_staging(const fs::path& program_dir) {
  InstallLock lock(program_dir, /*wait=*/false);
  if (lock.error() != 0) return 0;  // an install runs: its folder is not stale
  return remove_staging_folders(program_dir);
}

namespace {

// Where the entries of a package go as they are read: in memory, or staged files.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual Status begin(const std::string& path, bool executable) = 0;
  virtual Status data(std::string_view bytes) = 0;
  virtual Status end() = 0;
};

// Reads every entry of an opened archive into `sink`, a buffer at a time.
Status read_archive(archive* a, std::size_t max_bytes, EntrySink& sink) {
  // Everything the archive unpacks to counts, headers included: a small package must not unpack
  // to gigabytes of names and attributes either.
  auto too_large = [&] { return static_cast<std::uint64_t>(archive_filter_bytes(a, 0)) > max_bytes; };
  const std::string too_large_error =
      fmt::format("the update package unpacks to more than {} bytes", max_bytes);
  std::set<std::string> seen;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (too_large()) return err(too_large_error);
    // A warning (a name that does not convert to the locale's characters) keeps the raw name.
    if (rc < ARCHIVE_WARN) return err(damaged(a));
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto path = safe_path(name);
    if (!path) return err(fmt::format("the update package holds an unsafe path \"{}\"", name));
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && !archive_entry_hardlink(entry)) continue;  // made as files need them
    if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return err(fmt::format("the update package holds \"{}\", which is not a regular file", *path));
    if (!seen.insert(*path).second)
      return err(fmt::format("the update package holds \"{}\" twice", *path));
    la_int64_t size = archive_entry_size(entry);
    if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes) return err(too_large_error);
    if (Status s = sink.begin(*path, (archive_entry_perm(entry) & 0111) != 0); !s) return s;
    // The declared size is only a claim until the bytes arrive.
    std::uint64_t got = 0;
    char buf[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) return err(damaged(a));
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
      if (got > static_cast<std::uint64_t>(size) || too_large()) return err(too_large_error);
      if (Status s = sink.data(std::string_view(buf, static_cast<std::size_t>(n))); !s) return s;
    }
    if (Status s = sink.end(); !s) return s;
  }
  if (seen.empty()) return err("the update package is empty");
  return {};
}

std::unique_ptr<archive, ArchiveFree> new_reader() {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (a) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());  // ustar, pax and GNU tar
  }
  return a;
}

bool gzip_magic(std::string_view head) {
  return head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b';
}

class MemoryEntries final : public EntrySink {
 public:
  Status begin(const std::string& path, bool executable) override {
    files.push_back({path, std::string(), executable});
    return {};
  }
  Status data(std::string_view bytes) override {
    files.back().bytes.append(bytes);
    return {};
  }
  Status end() override { return {}; }
  std::vector<PackageFile> files;
};

// Each entry straight into its staged file, "<staging>/<n>".
class StagedEntries final : public EntrySink {
 public:
  explicit StagedEntries(fs::path staging) : staging_(std::move(staging)) {}
  ~StagedEntries() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status begin(const std::string& path, bool executable) override {
    current_ = staging_ / std::to_string(files.size());
    files.push_back({path, executable});
    fd_ = ::open(current_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd_ < 0) return failed(errno);
    return {};
  }
  Status data(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status end() override {
    int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0) return failed(errno);
    return {};
  }
  std::vector<StagedFile> files;

 private:
  Status failed(int e) {
    return err(fmt::format("cannot write {}: {}", current_.string(), std::strerror(e)));
  }
  fs::path staging_, current_;
  int fd_ = -1;
};

}  // namespace

Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz, std::size_t max_bytes) {
  if (!gzip_magic(tar_gz)) return err("the update package is not a complete gzip stream");
  auto owner = new_reader();
  if (!owner) return err("the update package could not be unpacked");
  if (archive_read_open_memory(owner.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return err(damaged(owner.get()));
  MemoryEntries entries;
  if (Status s = read_archive(owner.get(), max_bytes, entries); !s) return Error{s.error()};
  return std::move(entries.files);
}

struct UpdateStaging::Impl {
  explicit Impl(const fs::path& dir) : program_dir(dir), lock(dir) {}
  fs::path program_dir;
  InstallLock lock;
  fs::path work;  // ".wendro-update-XXXXXX": "package.tar.gz", "new/<n>", "old/<n>"
};

Result<std::unique_ptr<UpdateStaging>> UpdateStaging::open(const fs::path& program_dir) {
  std::unique_ptr<UpdateStaging> s(new UpdateStaging(std::make_unique<Impl>(program_dir)));
  auto failed = [&](const std::string& why) {
    return err(fmt::format("cannot prepare the update in {}: {}", program_dir.string(), why));
  };
  if (s->impl_->lock.error() != 0) return failed(std::strerror(s->impl_->lock.error()));
  // Left by an install that was killed: no install runs now but this one.
  remove_staging_folders(program_dir);
  // Staged and kept copies live in the program's directory, so every rename stays on one file
  // system and replaces its target at once.
  std::string pattern = (program_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return failed(std::strerror(errno));
  s->impl_->work = pattern;
  std::error_code ec;
  if (!fs::create_directory(s->impl_->work / "new", ec) || !fs::create_directory(s->impl_->work / "old", ec))
    return failed(ec ? ec.message() : "it exists");
  return s;
}

UpdateStaging::UpdateStaging(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UpdateStaging::~UpdateStaging() {
  std::error_code ignored;
  if (!impl_->work.empty()) fs::remove_all(impl_->work, ignored);
  ::fsync(impl_->lock.fd());
}

fs::path UpdateStaging::package_path() const { return impl_->work / "package.tar.gz"; }

Result<std::vector<StagedFile>> UpdateStaging::unpack(std::size_t max_bytes) {
  char head[2] = {};
  if (FILE* f = std::fopen(package_path().c_str(), "rb")) {
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
    std::fclose(f);
  }
  if (!gzip_magic(std::string_view(head, 2))) return err("the update package is not a complete gzip stream");
  auto owner = new_reader();
  if (!owner) return err("the update package could not be unpacked");
  if (archive_read_open_filename(owner.get(), package_path().c_str(), 1 << 16) != ARCHIVE_OK)
    return err(damaged(owner.get()));
  StagedEntries entries(impl_->work / "new");
  if (Status s = read_archive(owner.get(), max_bytes, entries); !s) return Error{s.error()};
  return std::move(entries.files);
}

Status UpdateStaging::stage(const std::vector<PackageFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    Status s = write_file(impl_->work / "new" / std::to_string(i), files[i].bytes, files[i].executable);
    if (!s) return s;
  }
  return {};
}

Status UpdateStaging::install(const std::vector<StagedFile>& files) {
  const fs::path& program_dir = impl_->program_dir;
  const fs::path staging = impl_->work / "new", kept = impl_->work / "old";
  std::vector<Step> steps;
  std::size_t links_aside = 0;
  auto fail = [&](const fs::path& target, const std::string& why) -> Status {
    undo(steps);
    return err(fmt::format("cannot install {}: {}", target.string(), why));
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path relative(files[i].path);
    const fs::path target = program_dir / relative;
    // Folder by folder, never through a link: a link in the program's directory may lead
    // anywhere, so it makes room for a folder of the package's own.
    fs::path folder = program_dir;
    for (const auto& part : relative.parent_path()) {
      folder /= part;
      struct stat st {};
      if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISLNK(st.st_mode)) return fail(target, fmt::format("{} is not a folder", folder.string()));
        fs::path aside = kept / fmt::format("link-{}", links_aside++);
        if (::rename(folder.c_str(), aside.c_str()) != 0) return fail(target, std::strerror(errno));
        steps.push_back({Step::MovedLinkAside, folder, aside});
      } else if (errno != ENOENT) {
        return fail(target, std::strerror(errno));
      }
      if (::mkdir(folder.c_str(), 0755) != 0) return fail(target, std::strerror(errno));
      steps.push_back({Step::MadeFolder, folder, std::nullopt});
    }
    Step replaced{Step::Replaced, target, std::nullopt};
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      // A link is replaced as it is, never followed: the rename below takes its name.
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(target, "it is not a regular file");
      fs::path old = kept / std::to_string(i);
      // A hard link keeps the old file while the new one takes its name in one rename.
      if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, old.c_str(), 0) != 0)
        return fail(target, std::strerror(errno));
      replaced.kept = old;
    }
    if (::rename((staging / std::to_string(i)).c_str(), target.c_str()) != 0)
      return fail(target, std::strerror(errno));
    steps.push_back(std::move(replaced));
  }
  return {};
}

Status install_files(const std::vector<PackageFile>& files, const fs::path& program_dir) {
  auto staging = UpdateStaging::open(program_dir);
  if (!staging) return Error{staging.error()};
  if (Status s = (*staging)->stage(files); !s) return s;
  std::vector<StagedFile> staged;
  for (const auto& f : files) staged.push_back({f.path, f.executable});
  return (*staging)->install(staged);
}

}  // namespace wendro::updater

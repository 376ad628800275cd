// The update package of this platform: a gzip-compressed tar archive of the program's own files,
// paths relative to the program's directory ("wendro" at the top, and whatever sits beside it).
// Unpacking (libarchive: ustar, pax and GNU tar) accepts only regular files and directories under
// relative paths without "..", and installing replaces each file by a rename within the program's
// directory, undoing every replacement when one fails. One install runs at a time in a directory,
// and none writes through a link that is already there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wendro::updater {

struct PackageFile {
  std::string path;  // relative, "/"-separated
  std::string bytes;
  bool executable = false;

  bool operator==(const PackageFile&) const = default;
};

// The files of a .tar.gz held in memory; at most `max_bytes` unpacked.
Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz,
                                                std::size_t max_bytes = 1ull << 30);

// Removes what killed installs left in `program_dir` (their ".wendro-update-XXXXXX" folders), at
// start-up; nothing while an install holds the directory. Gives how many went.
std::size_t remove_stale_staging(const std::filesystem::path& program_dir);

// A file of the package unpacked into the staging folder.
struct StagedFile {
  std::string path;  // relative, "/"-separated
  bool executable = false;
};

// One install into a program directory: the install lock, held from open() until it goes (a
// second install waits for the first), and a staging folder beside the program's files, removed
// with what is left in it when it goes. The package is downloaded to package_path() and unpacked
// from there, so nothing but a buffer of it is ever in memory.
class UpdateStaging {
 public:
  static Result<std::unique_ptr<UpdateStaging>> open(const std::filesystem::path& program_dir);
  ~UpdateStaging();
  UpdateStaging(const UpdateStaging&) = delete;
  UpdateStaging& operator=(const UpdateStaging&) = delete;

  std::filesystem::path package_path() const;
  // The files of the package at package_path(), written to the staging folder as they are read;
  // the same checks as unpack_package().
  Result<std::vector<StagedFile>> unpack(std::size_t max_bytes);
  // Files held in memory, staged as unpack() stages them.
  Status stage(const std::vector<PackageFile>& files);
  // Renames the staged files over the program's, as install_files() says.
  Status install(const std::vector<StagedFile>& files);

 private:
  struct Impl;
  explicit UpdateStaging(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Puts `files` into `program_dir` in place of the files there. The new files are written and
// flushed beside the old ones first; then each is renamed over its old file. A link on the way
// (a folder or the file itself) is replaced, never followed. When a step fails, the files and
// links already replaced come back and the error is returned. A second install into the same
// directory waits for the first to end.
Status install_files(const std::vector<PackageFile>& files, const std::filesystem::path& program_dir);

}  // namespace wendro::updater

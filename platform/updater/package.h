// The update package of this platform: a gzip-compressed tar archive of the program's own files,
// paths relative to the program's directory ("wendro" at the top, and whatever sits beside it).
// Unpacking accepts only regular files and directories under relative paths without "..", and
// installing replaces each file by a rename within the program's directory, undoing every
// replacement when one fails.
#pragma once

#include <filesystem>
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
};

// The files of a .tar.gz held in memory; at most `max_bytes` unpacked.
Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz,
                                                std::size_t max_bytes = 1ull << 30);

// Puts `files` into `program_dir` in place of the files there. The new files are written and
// flushed beside the old ones first; then each is renamed over its old file. When a step fails,
// the files already replaced get their old contents back and the error is returned.
Status install_files(const std::vector<PackageFile>& files, const std::filesystem::path& program_dir);

}  // namespace wendro::updater

// Model files come from the user's disk, where anything may stand under a model file's name: they
// are opened, or handed to a library, only when they are regular files (links followed). A FIFO
// would block its reader for ever and a directory would read as nothing; each gets an error that
// says what it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace wendro {

// Success for a regular file; otherwise "<path> is a directory, not a file" and the like, or the
// system's error when there is nothing there.
Status check_regular_file(const std::filesystem::path& path);

// A descriptor for reading `path`, opened only once it is known to be a regular file (the open
// itself never waits on a FIFO). The caller closes it.
Result<int> open_regular_file(const std::filesystem::path& path);

// The whole of a regular file, at most `max_bytes` of it.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = std::size_t{1} << 30);

}  // namespace wendro

// The names in a model folder, for the scans that pick a model or voice file by its name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wendro::tts {

// The names of the entries of `dir` (not recursive, "." and ".." left out), in the order the
// system lists them, as the bytes the file system holds. An entry that cannot be read is skipped
// and the listing goes on after it; a folder whose reads keep failing ends after a few failures in
// a row. None when the folder cannot be opened.
std::optional<std::vector<std::string>> dir_entry_names(const std::filesystem::path& dir);

}  // namespace wendro::tts

#include "src/tts/dir_entries.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>

namespace wendro::tts {

namespace {
// A read that fails leaves the folder's position where it was; the same failure again and again
// means the rest cannot be read.
constexpr int kFailuresInARow = 8;
}  // namespace

std::optional<std::vector<std::string>> dir_entry_names(const std::filesystem::path& dir) {
  // Read with readdir rather than std::filesystem: its iterator ends itself at the first entry
  // that fails to read, so nothing after that entry could be reached.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  for (int failures = 0; failures < kFailuresInARow;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno == 0) break;  // the end
      ++failures;
      continue;
    }
    failures = 0;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace wendro::tts

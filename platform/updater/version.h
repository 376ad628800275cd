// Semantic versions of releases ("1.2.3", "1.2.3-beta.2", an optional leading "v"), ordered by
// the semantic-versioning rules; build metadata ("+...") does not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::updater {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as a is older than, the same as, or newer than b.
int compare_versions(const Version& a, const Version& b);

}  // namespace wendro::updater

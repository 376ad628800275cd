// The self-updater behind the pages' "plugin:updater|..." calls: the release manifest
// (<update address>/latest.json), the version check, the download of this platform's package
// with progress, its minisign signature, and the installation over the program's own files.
// Nothing is installed unless the signature verifies against the configured key and the version
// is newer than the running one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/update_service.h"

namespace wendro::updater {

using Json = nlohmann::json;

// The key of this platform's entry under "platforms" in the manifest.
inline constexpr const char* kPlatformKey = "linux-x86_64";

struct UpdaterOptions {
  std::string manifest_url;            // https (http for loopback only)
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;         // of the running program
  std::filesystem::path program_dir;   // where the program's files are
  std::size_t max_package_bytes = 512ull << 20;
  // The manifest is a few hundred bytes: its whole fetch, redirects included, has this long. The
  // package must come at least this fast on average over the window, which any real network
  // passes and a server that trickles does not.
  std::chrono::milliseconds manifest_time{30'000};
  std::uint32_t package_min_bytes_per_second = 4096;
  std::chrono::seconds package_rate_window{30};
};

// One progress message: {"event":"Started","data":{"contentLength":n}} (the length absent when
// unknown), {"event":"Progress","data":{"chunkLength":n}} per chunk, {"event":"Finished"}.
using ProgressFn = platform::UpdateService::ProgressFn;

class Updater : public platform::UpdateService {
 public:
  explicit Updater(UpdaterOptions options);

  // The manifest's release when it is newer than the running program: {rid, currentVersion,
  // version, date, body, rawJson}; null when it is not.
  Result<Json> check() override;
  // Downloads, verifies and installs the release that check() answered with `rid`.
  Status download_and_install(std::int64_t rid, const ProgressFn& progress) override;

  const UpdaterOptions& options() const { return options_; }

 private:
  struct Release {
    std::string version;
    std::string url;
    std::string signature;
  };
  UpdaterOptions options_;
  std::mutex mutex_;  // guards releases_ and next_rid_
  std::map<std::int64_t, Release> releases_;
  std::int64_t next_rid_ = 1;
};

// Only https is fetched; plain http only from this machine (a local update server).
std::optional<std::string> check_update_url(const std::string& url);

}  // namespace wendro::updater

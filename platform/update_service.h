// What the pages' "plugin:updater|..." calls reach: the application's self-updater, which the
// shell answers from a worker (a download takes long).
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace wendro::platform {

class UpdateService {
 public:
  // One progress message of a download, e.g. {"event":"Progress","data":{"chunkLength":n}}.
  using ProgressFn = std::function<void(const nlohmann::json& message)>;

  virtual ~UpdateService() = default;
  // The release to offer ({rid, currentVersion, version, date, body, rawJson}); null when the
  // running program is the newest.
  virtual Result<nlohmann::json> check() = 0;
  // Downloads, verifies and installs the release that check() answered with `rid`.
  virtual Status download_and_install(std::int64_t rid, const ProgressFn& progress) = 0;
};

}  // namespace wendro::platform

// Model storage and downloads: where each catalog model lives on disk, whether it is complete,
// deletion, the sweep of unfinished downloads, the choice of a usable speech model, and fetching a
// model file by file with progress events.
//
// The disk is the only record: nothing here caches, every call looks at the file system afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/app/event_sink.h"
#include "src/models/model_catalog.h"

namespace wendro {
class SettingsOwner;
}

namespace wendro::models {

namespace fs = std::filesystem;
using model_catalog::ModelDefinition;

struct DownloadedModel {
  std::string id;
  std::uint64_t size_bytes = 0;  // summed sizes of the entry's `files` (extra files not counted)

  bool operator==(const DownloadedModel&) const = default;
};

// models/<family>/<id without its family prefix> under the application data directory. Only a
// catalog id becomes a path: anything else is refused with "Unknown model: <id>", so no id can
// name a place outside models/. The directory is neither created nor tested.
Result<fs::path> model_dir(std::string_view model_id);

// Every `files` path and `extraFiles` name exists in the model's directory (links followed).
// Contents and sizes are not examined.
bool is_model_downloaded(const ModelDefinition& entry);

// The downloaded catalog models, in catalog order.
std::vector<DownloadedModel> list_downloaded();

// Removes a model's directory and everything below it (links are removed, never followed): a
// catalog model's, or for any other plain name models/unknown/<id>. An id that is no plain name
// (empty, "." or "..", with a separator) removes nothing, and a directory that does not exist is
// nothing to remove: both succeed. Refused, removing nothing, when a folder on the way from the
// data folder (the family folder) leads outside it.
Status delete_model(std::string_view model_id);

// Deletes every file below `directory` whose path ends in ".downloading". Never follows symbolic
// links (not even `directory` itself) and never fails.
void cleanup_temp_files(const fs::path& directory);

// The speech model to dictate with: `activeModelId` when it names a downloaded Parakeet or Whisper
// model, else the first downloaded recommended one, else the first downloaded one; a switch is
// written to the settings and saved. A failed write gives its error text; the switch stays in
// memory.
Result<std::string> ensure_active_stt_model(SettingsOwner& settings);

// ---- Downloads ----

struct DownloadOptions {
  // A transfer that receives nothing for this long fails instead of waiting for ever.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  // A transfer slower than this on average over `min_rate_window` fails: a hub that sends a byte
  // now and then never stalls, yet would hold the download for ever. Whole seconds (libcurl's).
  std::uint32_t min_bytes_per_second = 1024;
  std::chrono::seconds min_rate_window{30};
  // The longest a response head may take from the request to its end, interim responses and every
  // header line included.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(60)};
  // The most a file may hold; 0: kModelSizeMultiple times the catalog size (in MiB) of the model
  // being fetched, and no bound for an id outside the catalog.
  std::uint64_t max_file_bytes = 0;
};

// A model file may be this many times the model's catalog size. The catalog shows the user a
// model's size, which can be below the size of its full-precision files; eight times is far above
// every real file and still stops a body that would not end.
inline constexpr std::uint64_t kModelSizeMultiple = 8;

// For fault injection in tests: every later file create, write and rename of a download fails with
// `errnum` (ENOSPC: a full disk, EROFS: a read-only one); 0 lets them through again.
void inject_download_write_error(int errnum);

// One HTTP(S) client for one download command; connections are reused across its files.
// Only https addresses are fetched; plain http is accepted for loopback hosts only.
class HttpClient {
 public:
  explicit HttpClient(DownloadOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fetches every missing file of the model into its directory, then its extra files, emitting
// "model-download-progress" per chunk and "model-download-complete" at the end. One download per
// model at a time: a second request while one runs is refused.
Status download(EventSink& events, std::string_view model_id, const DownloadOptions& options = {});

// Fetches `url` into `destination` through "<destination>.downloading", renamed into place only
// when the whole body arrived and was flushed.
Status download_file(HttpClient& client, const std::string& url, const fs::path& destination,
                     EventSink& events, std::string_view model_id);

// Address of a hub file: <hub>/<repo>/resolve/main/<path>.
std::string hub_file_url(const std::string& hub_base, const std::string& repo,
                         const std::string& path);

}  // namespace wendro::models

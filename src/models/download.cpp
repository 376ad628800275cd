// Fetching a model file by file from the model hub, with progress events, through one HTTP client
// per download command.
#include "src/models/models.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "base/fetch.h"
#include "base/log.h"
#include "src/app/events.h"
#include "src/models/model_paths.h"

namespace wendro::models {
namespace {

using detail::dir_of;
using detail::kTarget;
using detail::kTempSuffix;

constexpr int kMaxRedirects = 30;
constexpr long kChunkBytes = 256 * 1024;
constexpr std::uint64_t kWritebackBytes = 8u << 20;

// Set by tests only: the error every later file create, write and rename of a download fails with.
std::atomic<int> g_injected_write_error{0};

// Whether a file operation fails with the injected error instead of running; errno holds it then.
bool injected_fault() {
  if (int e = g_injected_write_error.load(); e != 0) {
    errno = e;
    return true;
  }
  return false;
}

// Models with a download running in this process; a second request for one of them is refused,
// since two runs would write the same temporary files and sweep each other's.
std::mutex g_active_mutex;  // guards g_active
std::set<std::string, std::less<>> g_active;

class ActiveDownload {
 public:
  explicit ActiveDownload(std::string_view id) : id_(id) {
    std::lock_guard lock(g_active_mutex);
    acquired_ = g_active.insert(id_).second;
  }
  ~ActiveDownload() {
    if (!acquired_) return;
    std::lock_guard lock(g_active_mutex);
    g_active.erase(id_);
  }
  bool acquired() const { return acquired_; }

 private:
  std::string id_;
  bool acquired_ = false;
};

}  // namespace

std::string hub_file_url(const std::string& hub_base, const std::string& repo,
                         const std::string& path) {
  return fmt::format("{}/{}/resolve/main/{}", hub_base, repo, path);
}

namespace {

void emit_quietly(EventSink& events, std::string_view name, std::string payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
    // A page that cannot be told never stops a download.
  }
}

// The body of one model file, written to its temporary file as it arrives, with a progress event
// per chunk.
class TempFileSink final : public FetchSink {
 public:
  TempFileSink(EventSink& events, std::string_view model_id, fs::path temp_path)
      : events_(events), model_id_(model_id), temp_path_(std::move(temp_path)) {}
  ~TempFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<std::string> on_head(std::optional<std::uint64_t> length) override {
    total_ = length.value_or(0);
    downloaded_ = 0;
    written_back_ = 0;
    if (!injected_fault())
      fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
      return fmt::format("File create failed for {}: {}", temp_path_.string(),
                         os_error_text(errno));
    return std::nullopt;
  }

  std::optional<std::string> on_body(std::string_view bytes) override {
    for (std::string_view left = bytes; !left.empty();) {
      ssize_t w = injected_fault() ? -1 : ::write(fd_, left.data(), left.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return fmt::format("File write failed: {}", os_error_text(errno));
      }
      left.remove_prefix(static_cast<std::size_t>(w));
    }
    downloaded_ += bytes.size();
    // Start writing back what has arrived while the transfer goes on, so the final flush of a large
    // file does not wait for all of it at once.
    if (downloaded_ - written_back_ >= kWritebackBytes) {
      ::sync_file_range(fd_, static_cast<off_t>(written_back_),
                        static_cast<off_t>(downloaded_ - written_back_), SYNC_FILE_RANGE_WRITE);
      written_back_ = downloaded_;
    }
    float progress = 0.0f;
    if (total_ > 0)
      progress = std::min(static_cast<float>(downloaded_) / static_cast<float>(total_), 1.0f);
    emit_quietly(
        events_, "model-download-progress",
        payload_json(ModelDownloadProgressPayload{model_id_, progress, total_, downloaded_}));
    return std::nullopt;
  }

  // Flushes the whole file to the disk and closes it.
  Status sync_and_close() {
    while (::fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("File sync failed: {}", os_error_text(errno)));
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
      return err(fmt::format("File sync failed: {}", os_error_text(errno)));
    return {};
  }

 private:
  EventSink& events_;
  std::string model_id_;
  fs::path temp_path_;
  int fd_ = -1;
  std::uint64_t total_ = 0;  // declared length, 0 when none
  std::uint64_t downloaded_ = 0;
  std::uint64_t written_back_ = 0;  // bytes handed to the disk ahead of the final flush
};

// The error of a failed fetch of `url`, a file of `model_name` that may hold `bound` bytes.
std::string fetch_failure_text(const FetchError& e, const std::string& url,
                               std::string_view model_name, std::uint64_t bound) {
  using Kind = FetchError::Kind;
  switch (e.kind) {
    case Kind::kSink:
      return e.message;
    case Kind::kAnnouncedTooLarge:
      return fmt::format(
          "Download failed for {}: the announced length of {} bytes is more than a file of {} may "
          "hold ({} bytes)",
          url, e.length, model_name, bound);
    case Kind::kTooLarge:
      return fmt::format(
          "Download stream error: received more than {} bytes, more than a file of {} may hold",
          bound, model_name);
    case Kind::kLongerThanDeclared:
    case Kind::kShorterThanDeclared:
      return "Download stream error: " + e.message;
    case Kind::kStalled:
    case Kind::kTransport:
      if (e.in_body) return "Download stream error: " + e.message;
      break;
    default:
      break;
  }
  return fmt::format("Download failed for {}: {}", url, e.message);
}

Status create_parent_directory(const fs::path& destination) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return err(
        fmt::format("Failed to create directory {}: {}", parent.string(), os_error_text(ec)));
  return {};
}

// Renames the finished temporary file over `destination`; a file that cannot be moved is removed.
Status move_into_place(const fs::path& temp_path, const fs::path& destination) {
  std::error_code ec;
  if (injected_fault())
    ec.assign(errno, std::generic_category());
  else
    fs::rename(temp_path, destination, ec);
  if (!ec) return {};
  std::error_code rec;
  fs::remove(temp_path, rec);
  return err(fmt::format("Failed to finalize download: {}", os_error_text(ec)));
}

FetchOptions fetch_options(const DownloadOptions& options) {
  FetchOptions fetch;
  fetch.max_redirects = kMaxRedirects;
  fetch.head_timeout = options.head_timeout;
  fetch.stall_timeout = options.stall_timeout;
  fetch.min_bytes_per_second = options.min_bytes_per_second;
  fetch.min_rate_window = options.min_rate_window;
  // Larger chunks: fewer writes and progress events for files of several gigabytes.
  fetch.buffer_bytes = kChunkBytes;
  return fetch;
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(const DownloadOptions& options)
      : options(options), fetcher(fetch_options(options)) {}
  DownloadOptions options;
  HttpFetcher fetcher;
};

HttpClient::HttpClient(DownloadOptions options) : impl_(std::make_unique<Impl>(options)) {}

HttpClient::~HttpClient() = default;

Status download_file(HttpClient& client, const std::string& url, const fs::path& destination,
                     EventSink& events, std::string_view model_id) {
  if (Status s = create_parent_directory(destination); !s) return s;
  fs::path temp_path = destination;
  temp_path += kTempSuffix;
  log::info(kTarget, "Downloading {} -> {}", url, temp_path.string());

  auto& impl = client.impl();
  auto entry = model_catalog::find_model(model_id);
  std::string model_name = entry ? entry->name : std::string(model_id);
  std::uint64_t bound = impl.options.max_file_bytes;
  if (bound == 0 && entry) bound = kModelSizeMultiple * entry->size_mb * (1u << 20);

  TempFileSink sink(events, model_id, temp_path);
  if (auto fetched = impl.fetcher.get(url, sink, bound); !fetched)
    return err(fetch_failure_text(fetched.error(), url, model_name, bound));
  if (Status s = sink.sync_and_close(); !s) return s;
  return move_into_place(temp_path, destination);
}

void inject_download_write_error(int errnum) { g_injected_write_error = errnum; }

Status download(EventSink& events, std::string_view model_id, const DownloadOptions& options) {
  auto entry = model_catalog::find_model(model_id);
  if (!entry) return err(fmt::format("Unknown model: {}", model_id));
  if (entry->repo.empty())
    return err(fmt::format("No model repository is set for {}: set {} to the id of one that serves "
                           "its files",
                           entry->name, entry->repo_setting));

  ActiveDownload active(entry->id);
  if (!active.acquired())
    return err(fmt::format("Model {} is already being downloaded", entry->id));

  fs::path dir = dir_of(*entry);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(fmt::format("Failed to create model dir: {}", os_error_text(ec)));

  cleanup_temp_files(dir);

  // Files first, then the extra files, each skipped when already present.
  struct Job {
    std::string path;
    std::string url;
  };
  std::vector<Job> jobs;
  std::string hub = model_catalog::hub_base_url();
  for (const auto& file : entry->files)
    jobs.push_back({file, hub_file_url(hub, entry->repo, file)});
  for (const auto& extra : entry->extra_files) jobs.push_back({extra.name, extra.url});

  HttpClient client(options);
  Status result;
  for (const auto& job : jobs) {
    if (!model_catalog::is_safe_relative_path(job.path)) {
      result = err(fmt::format("Invalid model file path: {}", job.path));
      break;
    }
    fs::path destination = dir / job.path;
    if (fs::exists(destination, ec)) continue;
    result = download_file(client, job.url, destination, events, entry->id);
    if (!result) break;
  }

  if (!result) {
    log::error(kTarget, "Download failed for {}: {} \u2014 cleaning up temp files", entry->id,
               result.error());
    cleanup_temp_files(dir);
    return result;
  }
  emit_quietly(events, "model-download-complete",
               payload_json(ModelDownloadCompletePayload{entry->id}));
  return {};
}

}  // namespace wendro::models

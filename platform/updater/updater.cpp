#include "platform/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/fetch.h"
#include "base/url.h"
#include "platform/updater/minisign.h"
#include "platform/updater/package.h"
#include "platform/updater/version.h"
#include "platform/web/bridge_messages.h"

namespace wendro::updater {
namespace fs = std::filesystem;
namespace {

// The updater's bounds: a connection within 20 s, five redirects at most, and the manifest's and
// the package's own bounds of the options.
FetchOptions manifest_fetch_options(const UpdaterOptions& o) {
  FetchOptions fetch;
  fetch.max_redirects = 6;
  fetch.connect_timeout = std::chrono::seconds(20);
  fetch.total_timeout = o.manifest_time;
  fetch.user_agent = "Wendro updater";
  return fetch;
}
FetchOptions package_fetch_options(const UpdaterOptions& o) {
  FetchOptions fetch = manifest_fetch_options(o);
  fetch.total_timeout = std::chrono::milliseconds(0);
  fetch.min_bytes_per_second = o.package_min_bytes_per_second;
  fetch.min_rate_window = o.package_rate_window;
  return fetch;
}

// The manifest's body in memory (it is bounded to 1 MiB).
class MemorySink final : public FetchSink {
 public:
  std::optional<std::string> on_head(std::optional<std::uint64_t>) override { return std::nullopt; }
  std::optional<std::string> on_body(std::string_view bytes) override {
    body.append(bytes);
    return std::nullopt;
  }
  std::string body;
};

// The package, straight into a file of the staging folder as it arrives, with the progress
// messages of its download.
class FileSink final : public FetchSink {
 public:
  FileSink(const fs::path& path, const ProgressFn& progress) : path_(path), progress_(progress) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::optional<std::string> on_head(std::optional<std::uint64_t> length) override {
    if (fd_ < 0) return failed();
    length_ = length;
    return std::nullopt;
  }
  std::optional<std::string> on_body(std::string_view bytes) override {
    // "Started" comes with the first bytes of the body.
    if (!started_) {
      Json data = Json::object();
      if (length_) data["contentLength"] = *length_;
      progress_(Json{{"event", "Started"}, {"data", data}});
      started_ = true;
    }
    progress_(Json{{"event", "Progress"}, {"data", {{"chunkLength", bytes.size()}}}});
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed();
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  // Closes the file; false when what was written did not all reach it.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  std::string failed() const {
    return fmt::format("cannot write {}: {}", path_.string(), std::strerror(errno));
  }
  fs::path path_;
  const ProgressFn& progress_;
  int fd_ = -1;
  std::optional<std::uint64_t> length_;
  bool started_ = false;
};

std::string fetch_failure_text(const FetchError& e, std::size_t limit) {
  using Kind = FetchError::Kind;
  switch (e.kind) {
    case Kind::kNoClient:
      return "the HTTP client could not start";
    case Kind::kRefusedAddress:
      return fmt::format("The update address {} is refused: {}", e.url, e.message);
    case Kind::kAnnouncedTooLarge:
    case Kind::kTooLarge:
      return fmt::format("The update at {} is larger than {} bytes", e.url, limit);
    case Kind::kBadRedirect:
      return fmt::format("Failed to fetch {}: a redirect to an invalid address", e.url);
    case Kind::kTooManyRedirects:
      return fmt::format("Failed to fetch {}: too many redirects", e.url);
    case Kind::kStatus:
      return fmt::format("Failed to fetch {}: HTTP status {}", e.url, e.status);
    default:
      return fmt::format("Failed to fetch {}: {}", e.url, e.message);
  }
}

// GET of one address into memory, at most `limit` bytes.
Result<std::string> get(const FetchOptions& options, const std::string& url, std::size_t limit) {
  HttpFetcher fetcher(options);
  MemorySink sink;
  if (auto fetched = fetcher.get(url, sink, limit); !fetched)
    return err(fetch_failure_text(fetched.error(), limit));
  return std::move(sink.body);
}

std::string string_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> check_update_url(const std::string& url) {
  return check_fetch_url(url);
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

Result<Json> Updater::check() {
  auto current = parse_version(options_.current_version);
  if (!current) return err(fmt::format("the running version {} is not a version", options_.current_version));
  auto text = get(manifest_fetch_options(options_), options_.manifest_url, 1 << 20);
  if (!text.ok()) return Error{text.error()};
  // The manifest is copied into the answer and written to the page, both recursively: the same
  // nesting limit as every other JSON from outside.
  if (!platform::json_depth_within(*text))
    return err(fmt::format("The update manifest is nested deeper than {} levels",
                           kMaxJsonDepth));
  Json manifest = Json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return err("The update manifest is not a JSON object");
  std::string version_text = string_field(manifest, "version");
  auto version = parse_version(version_text);
  if (!version) return err(fmt::format("The update manifest's version \"{}\" is not a version", version_text));
  if (compare_versions(*version, *current) <= 0) return Json(nullptr);

  // This platform's package: under "platforms", or at the top for a one-platform manifest.
  const Json* entry = &manifest;
  if (auto p = manifest.find("platforms"); p != manifest.end()) {
    auto mine = p->is_object() ? p->find(kPlatformKey) : p->end();
    if (!p->is_object() || mine == p->end() || !mine->is_object())
      return err(fmt::format("The update {} has no package for {}", version_text, kPlatformKey));
    entry = &*mine;
  }
  Release r{version_text, string_field(*entry, "url"), string_field(*entry, "signature")};
  if (r.url.empty() || r.signature.empty())
    return err(fmt::format("The update {} names no package address or signature", version_text));

  std::int64_t rid;
  {
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    releases_[rid] = r;
  }
  return Json{{"rid", rid},
              {"currentVersion", options_.current_version},
              {"version", version_text},
              {"date", string_field(manifest, "pub_date")},
              {"body", string_field(manifest, "notes")},
              {"rawJson", manifest}};
}

Status Updater::download_and_install(std::int64_t rid, const ProgressFn& progress) {
  Release r;
  {
    std::lock_guard lock(mutex_);
    auto it = releases_.find(rid);
    if (it == releases_.end()) return err("No such update: check for updates again");
    r = it->second;
  }
  // The key is checked before anything is fetched: a broken key refuses every package.
  auto key = parse_public_key(options_.pubkey);
  if (!key.ok()) return Error{key.error()};
  // The package goes to a file beside the program and is unpacked from there, under the install
  // lock: memory holds a buffer of it, whatever its size.
  auto staging = UpdateStaging::open(options_.program_dir);
  if (!staging) return err(fmt::format("Failed to install the update {}: {}", r.version, staging.error()));
  {
    HttpFetcher fetcher(package_fetch_options(options_));
    FileSink sink((*staging)->package_path(), progress);
    auto fetched = fetcher.get(r.url, sink, options_.max_package_bytes);
    if (!fetched) return err(fetch_failure_text(fetched.error(), options_.max_package_bytes));
    if (!sink.close())
      return err(fmt::format("Failed to install the update {}: cannot write the package: {}",
                             r.version, std::strerror(errno)));
  }
  progress(Json{{"event", "Finished"}});

  if (Status s = verify_minisign_file((*staging)->package_path(), r.signature, *key); !s)
    return err(fmt::format("The update {} is refused: {}", r.version, s.error()));
  auto files = (*staging)->unpack(options_.max_package_bytes * 4);
  if (!files.ok()) return err(fmt::format("The update {} is refused: {}", r.version, files.error()));
  bool has_program = false;
  for (const auto& f : *files) has_program |= f.path == "wendro" && f.executable;
  if (!has_program)
    return err(fmt::format("The update {} is refused: the package holds no executable \"wendro\"", r.version));
  if (Status s = (*staging)->install(*files); !s)
    return err(fmt::format("Failed to install the update {}: {}", r.version, s.error()));
  std::lock_guard lock(mutex_);
  releases_.erase(rid);
  return {};
}

}  // namespace wendro::updater

// Fetching a model file by file from the model hub, with progress events, through one HTTP client
// per download command.
#include "src/models/models.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "base/log.h"
#include "base/url.h"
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

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// A Location value taken relative to the address that sent it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(ms.count()) / 1000.0);
}

void emit_quietly(EventSink& events, std::string_view name, std::string payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
    // A page that cannot be told never stops a download.
  }
}

// One response being received: from the status line to the end of the body.
struct Transfer {
  CURL* curl = nullptr;
  EventSink* events = nullptr;
  std::string model_id;
  std::string url;
  fs::path temp_path;
  std::chrono::milliseconds stall_timeout{};
  std::chrono::milliseconds head_timeout{};
  std::uint64_t max_bytes = 0;  // 0: no bound
  std::string model_name;       // for the size bound's message

  int fd = -1;
  bool head_done = false;               // a 2xx head arrived and the temporary file is open
  long status = 0;                      // final status of a refused response (not 2xx)
  std::string location;                 // Location header of the current response head
  std::optional<std::string> redirect;  // as sent, possibly relative
  std::optional<std::string> failure;   // our own error that ended the transfer
  bool stalled = false;
  bool has_length = false;
  std::uint64_t total = 0;  // declared length, 0 when none
  std::uint64_t downloaded = 0;
  std::uint64_t written_back = 0;  // bytes handed to the disk ahead of the final flush
  std::chrono::steady_clock::time_point last_activity;
  std::chrono::steady_clock::time_point request_start;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the head has taken longer than it may: header lines without end or interim answers
// without end never fall silent, so the stall check alone would wait for ever.
bool head_too_slow(Transfer& t) {
  if (t.head_done || std::chrono::steady_clock::now() - t.request_start <= t.head_timeout)
    return false;
  t.failure = fmt::format("Download failed for {}: no complete response head within {}", t.url,
                          seconds_text(t.head_timeout));
  return true;
}

std::string_view header_value(std::string_view line, std::size_t name_length) {
  std::string_view v = line.substr(name_length);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  return v;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  if (head_too_slow(*t)) return 0;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->location.clear();  // a new response head begins
    return n;
  }
  if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string_view v = header_value(line, 15);
    if (!parse_content_length(v)) {
      t->failure = fmt::format("Download failed for {}: invalid Content-Length \"{}\"", t->url, v);
      return 0;
    }
    return n;
  }
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t->location = std::string(header_value(line, 9));
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;

  // End of one response head.
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return n;  // interim response; the real one follows
  if (code >= 300 && code < 400 && !t->location.empty()) {
    t->redirect = t->location;
    return 0;
  }
  if (code < 200 || code > 299) {
    t->status = code;
    return 0;
  }

  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t->has_length = length >= 0;
  t->total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  t->downloaded = 0;
  t->written_back = 0;
  if (t->max_bytes != 0 && t->total > t->max_bytes) {
    t->failure = fmt::format(
        "Download failed for {}: the announced length of {} bytes is more than a file of {} may "
        "hold ({} bytes)",
        t->url, t->total, t->model_name, t->max_bytes);
    return 0;
  }

  if (!injected_fault())
    t->fd = ::open(t->temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (t->fd < 0) {
    t->failure = fmt::format("File create failed for {}: {}", t->temp_path.string(),
                             os_error_text(errno));
    return 0;
  }
  t->head_done = true;
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->head_done) return 0;
  t->last_activity = std::chrono::steady_clock::now();
  if (t->has_length && t->downloaded + n > t->total) {
    t->failure =
        fmt::format("Download stream error: received more than the declared {} bytes", t->total);
    return 0;
  }
  if (t->max_bytes != 0 && t->downloaded + n > t->max_bytes) {
    t->failure = fmt::format("Download stream error: received more than {} bytes, more than a file "
                             "of {} may hold",
                             t->max_bytes, t->model_name);
    return 0;
  }
  const char* p = data;
  std::size_t left = n;
  while (left > 0) {
    ssize_t w = injected_fault() ? -1 : ::write(t->fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->failure = fmt::format("File write failed: {}", os_error_text(errno));
      return 0;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  t->downloaded += n;
  // Start writing back what has arrived while the transfer goes on, so the final flush of a large
  // file does not wait for all of it at once.
  if (t->downloaded - t->written_back >= kWritebackBytes) {
    ::sync_file_range(t->fd, static_cast<off_t>(t->written_back),
                      static_cast<off_t>(t->downloaded - t->written_back), SYNC_FILE_RANGE_WRITE);
    t->written_back = t->downloaded;
  }
  float progress = 0.0f;
  if (t->total > 0) {
    progress = static_cast<float>(t->downloaded) / static_cast<float>(t->total);
    progress = std::min(progress, 1.0f);
  }
  emit_quietly(
      *t->events, "model-download-progress",
      payload_json(ModelDownloadProgressPayload{t->model_id, progress, t->total, t->downloaded}));
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (head_too_slow(*t)) return 1;
  if (std::chrono::steady_clock::now() - t->last_activity > t->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct HttpClient::Impl {
  DownloadOptions options;
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(DownloadOptions options) : impl_(std::make_unique<Impl>()) {
  curl_global();
  impl_->options = options;
  impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Status download_file(HttpClient& client, const std::string& url, const fs::path& destination,
                     EventSink& events, std::string_view model_id) {
  std::error_code ec;
  fs::path parent = destination.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec)
      return err(fmt::format("Failed to create directory {}: {}", parent.string(), os_error_text(ec)));
  }

  fs::path temp_path = destination;
  temp_path += kTempSuffix;
  log::info(kTarget, "Downloading {} -> {}", url, temp_path.string());

  auto& impl = client.impl();
  CURL* curl = impl.curl;
  if (!curl)
    return err(fmt::format("Download failed for {}: could not start the HTTP client", url));

  const DownloadOptions& options = impl.options;
  auto entry = model_catalog::find_model(model_id);
  Transfer t;
  t.curl = curl;
  t.events = &events;
  t.model_id = std::string(model_id);
  t.url = url;
  t.model_name = entry ? entry->name : std::string(model_id);
  t.temp_path = temp_path;
  t.stall_timeout = options.stall_timeout;
  t.head_timeout = options.head_timeout;
  t.max_bytes = options.max_file_bytes;
  if (t.max_bytes == 0 && entry) t.max_bytes = kModelSizeMultiple * entry->size_mb * (1u << 20);

  // Redirects are followed here rather than inside libcurl so that every hop passes
  // check_fetch_url.
  std::string current = url;
  for (int hop = 0;; ++hop) {
    if (auto problem = check_fetch_url(current)) {
      return err(fmt::format("Download failed for {}: {}", url, *problem));
    }
    curl_easy_reset(curl);
    impl.error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl.error);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_rate_window.count()));
    // Larger chunks: fewer writes and progress events for files of several gigabytes.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kChunkBytes);

    t.redirect.reset();
    t.last_activity = t.request_start = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(curl);
    std::string client_error = impl.error[0] ? impl.error : curl_easy_strerror(rc);

    if (t.redirect) {
      if (hop + 1 >= kMaxRedirects)
        return err(fmt::format("Download failed for {}: Maximum ({}) redirects followed", url,
                               kMaxRedirects));
      auto next = resolve_url(current, *t.redirect);
      if (!next)
        return err(
            fmt::format("Download failed for {}: bad redirect address {}", url, *t.redirect));
      current = *next;
      continue;
    }
    if (t.failure) return err(*t.failure);
    if (t.status != 0) {
      return err(fmt::format("Download failed for {}: HTTP {} {}", url, t.status,
                             reason_phrase(t.status)));
    }
    if (t.stalled) {
      if (!t.head_done)
        return err(fmt::format("Download failed for {}: no response for {}", url,
                               seconds_text(t.stall_timeout)));
      return err(fmt::format("Download stream error: no data received for {}",
                             seconds_text(t.stall_timeout)));
    }
    if (rc != CURLE_OK) {
      if (!t.head_done) return err(fmt::format("Download failed for {}: {}", url, client_error));
      return err(fmt::format("Download stream error: {}", client_error));
    }
    if (!t.head_done) return err(fmt::format("Download failed for {}: no response", url));
    break;
  }

  // A body shorter or longer than the declared length is not the file.
  if (t.has_length && t.downloaded != t.total) {
    return err(fmt::format("Download stream error: expected {} bytes, received {}", t.total,
                           t.downloaded));
  }

  while (::fsync(t.fd) != 0) {
    if (errno == EINTR) continue;
    return err(fmt::format("File sync failed: {}", os_error_text(errno)));
  }
  int fd = t.fd;
  t.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return err(fmt::format("File sync failed: {}", os_error_text(errno)));
  }

  if (injected_fault())
    ec.assign(errno, std::generic_category());
  else
    fs::rename(temp_path, destination, ec);
  if (ec) {
    std::error_code rec;
    fs::remove(temp_path, rec);
    return err(fmt::format("Failed to finalize download: {}", os_error_text(ec)));
  }
  return {};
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

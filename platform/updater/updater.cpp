#include "platform/updater/updater.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/url.h"
#include "platform/updater/minisign.h"
#include "platform/updater/package.h"
#include "platform/updater/version.h"
#include "platform/web/bridge_messages.h"

namespace wendro::updater {
namespace fs = std::filesystem;
namespace {

struct Fetch {
  std::string body;
  std::optional<std::uint64_t> length;
  long status = 0;
  std::string location;
  std::size_t limit = 0;
  const ProgressFn* progress = nullptr;
  bool started = false;
  CURL* curl = nullptr;
  bool too_large = false;
  std::optional<std::string> bad_length;  // a Content-Length that is not a number
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::string_view line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    if (name == "location") f->location = std::string(value);
    if (name == "content-length" && !parse_content_length(value)) {
      f->bad_length = std::string(value);
      return 0;  // ends the transfer with an error
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::size_t bytes = size * n;
  if (f->body.size() + bytes > f->limit) {
    f->too_large = true;
    return 0;  // ends the transfer with an error
  }
  if (!f->started) {
    // Status and length are known once the first body bytes arrive.
    f->started = true;
    curl_easy_getinfo(f->curl, CURLINFO_RESPONSE_CODE, &f->status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      f->length = static_cast<std::uint64_t>(length);
    if (f->progress && f->status / 100 == 2) {
      Json data = Json::object();
      if (f->length) data["contentLength"] = *f->length;
      (*f->progress)(Json{{"event", "Started"}, {"data", data}});
    }
  }
  if (f->progress && f->status / 100 == 2)
    (*f->progress)(Json{{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
  f->body.append(data, bytes);
  return bytes;
}

// GET of one address; redirects are followed here, so every hop passes check_update_url.
Result<std::string> get(std::string url, std::size_t limit, const ProgressFn* progress = nullptr) {
  for (int hop = 0; hop < 6; ++hop) {
    if (auto problem = check_update_url(url))
      return err(fmt::format("The update address {} is refused: {}", url, *problem));
    CURL* curl = curl_easy_init();
    if (!curl) return err("the HTTP client could not start");
    Fetch f;
    f.curl = curl;
    f.limit = limit;
    f.progress = progress;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Wendro updater");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      if (f.too_large)
        return err(fmt::format("The update at {} is larger than {} bytes", url, limit));
      if (f.bad_length)
        return err(fmt::format("Failed to fetch {}: invalid Content-Length \"{}\"", url, *f.bad_length));
      return err(fmt::format("Failed to fetch {}: {}", url, error[0] ? error : curl_easy_strerror(rc)));
    }
    if (f.status / 100 == 3 && !f.location.empty()) {
      CURLU* u = curl_url();
      char* full = nullptr;
      bool ok = u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                curl_url_set(u, CURLUPART_URL, f.location.c_str(), 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
      if (ok) url = full;
      curl_free(full);
      curl_url_cleanup(u);
      if (!ok) return err(fmt::format("Failed to fetch {}: a redirect to an invalid address", url));
      continue;
    }
    if (f.status / 100 != 2) return err(fmt::format("Failed to fetch {}: HTTP status {}", url, f.status));
    return std::move(f.body);
  }
  return err(fmt::format("Failed to fetch {}: too many redirects", url));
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
  auto text = get(options_.manifest_url, 1 << 20);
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
  auto package = get(r.url, options_.max_package_bytes, &progress);
  if (!package.ok()) return Error{package.error()};
  progress(Json{{"event", "Finished"}});

  if (Status s = verify_minisign(*package, r.signature, *key); !s)
    return err(fmt::format("The update {} is refused: {}", r.version, s.error()));
  auto files = unpack_package(*package, options_.max_package_bytes * 4);
  if (!files.ok()) return err(fmt::format("The update {} is refused: {}", r.version, files.error()));
  bool has_program = false;
  for (const auto& f : *files) has_program |= f.path == "wendro" && f.executable;
  if (!has_program)
    return err(fmt::format("The update {} is refused: the package holds no executable \"wendro\"", r.version));
  if (Status s = install_files(*files, options_.program_dir); !s)
    return err(fmt::format("Failed to install the update {}: {}", r.version, s.error()));
  std::lock_guard lock(mutex_);
  releases_.erase(rid);
  return {};
}

}  // namespace wendro::updater

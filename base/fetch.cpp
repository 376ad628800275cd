/*
 * Fetches one address over HTTP with libcurl and hands the final 2xx body to a sink piece by
 * piece. HttpFetcher::get runs one libcurl transfer per hop; the header, body and progress
 * callbacks all work on a single Transfer, where they note why they stopped the transfer or where
 * a redirect points. Once libcurl returns, get either resolves that redirect and goes round again,
 * or lets outcome turn the Transfer and libcurl's result into an error or success. The same
 * Transfer lives through every hop, so the total time limit spans the redirects, while set_up
 * restarts the per-request clocks.
 */
#include "base/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/url.h"

namespace wendro {
namespace {

using Kind = FetchError::Kind;
using Clock = std::chrono::steady_clock;

// Global initialisation must come before the first easy handle is made; the once_flag lets
// fetchers be constructed on several threads at the same time.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Searched from front to back by reason_phrase, so the order of the entries carries no meaning.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The views point at string literals, so the result stays valid for the life of the program.
std::string_view reason_phrase(long status) {
  auto it = std::ranges::find(kReasonPhrases, status, &std::pair<long, std::string_view>::first);
  return it == std::end(kReasonPhrases) ? "<unknown status code>" : it->second;
}

// Whole seconds print without a fraction, others with one decimal: 30000 ms gives "30 s", 1500 ms
// gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(ms.count()) / 1000.0);
}

// A Location value taken relative to the address that sent it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // The order matters: a URL set on a handle that already holds one is resolved against it. With a
  // base path of /a/b, the location "c" becomes /a/c, and an absolute location replaces the base
  // altogether.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    // libcurl allocates this string; it is copied into `out` and must be released with curl_free.
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// Requires name_length to be no larger than the line, since substr throws otherwise; header()
// checks this first. "Content-Length: 42\r\n" with 15 for the name gives "42". The result is a
// view into the line, valid only as long as libcurl's buffer is.
std::string_view header_value(std::string_view line, std::size_t name_length) {
  std::string_view v = line.substr(name_length);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  return v;
}

// The value of `line` when it is a header named `name` (with its colon), in any case.
std::optional<std::string_view> header(std::string_view line, std::string_view name) {
  // The size test comes first because the line is not null-terminated, and the comparison reads
  // name.size() bytes from it.
  if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0)
    return std::nullopt;
  return header_value(line, name.size());
}

// One request and its response, from the status line to the end of the body or to the head that
// ends it (a redirect, a refusal).
struct Transfer {
  // The three pointers are borrowed: get points them at the fetcher's handle and options and at
  // the caller's sink, which all outlive the Transfer.
  CURL* curl = nullptr;
  FetchSink* sink = nullptr;
  const FetchOptions* options = nullptr;
  std::uint64_t max_body_bytes = 0;
  std::string url;

  Clock::time_point fetch_start;  // of the first hop
  Clock::time_point request_start;
  Clock::time_point last_activity;
  std::string location;                 // of the response head being read
  std::optional<std::string> redirect;  // as sent, possibly relative
  std::optional<FetchError> failure;    // what ended the transfer, when the callbacks did
  long refused_status = 0;              // a final response that is not 2xx
  // Kept as a flag rather than a `failure`, as outcome words the message by whether the head had
  // arrived.
  bool stalled = false;
  bool head_done = false;  // a 2xx head arrived and the sink took it
  // Empty when the response declared no length; the length checks are then skipped.
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;

  // Takes a snapshot of the state at the time of the call, so `refused_status`, `length` and
  // `head_done` must be up to date before it is made. A missing length is reported as 0.
  FetchError error(Kind kind, std::string message) const {
    return FetchError{.kind = kind,
                      .url = url,
                      .message = std::move(message),
                      .status = refused_status,
                      .length = length.value_or(0),
                      .in_body = head_done};
  }
  // Records why the transfer ends; the callback returns `value`, which makes libcurl stop.
  template <typename R>
  R stop(Kind kind, std::string message, R value) {
    failure = error(kind, std::move(message));
    return value;
  }

  // Measured from request_start, so each redirect hop gets the full time again; too_long measures
  // from fetch_start, which no hop resets.
  bool head_too_slow() const {
    return !head_done && options->head_timeout.count() > 0 &&
           Clock::now() - request_start > options->head_timeout;
  }
  bool too_long() const {
    return options->total_timeout.count() > 0 &&
           Clock::now() - fetch_start > options->total_timeout;
  }
  std::string too_long_text() const {
    return fmt::format("the answer did not arrive whole within {}",
                       seconds_text(options->total_timeout));
  }
  std::string head_timeout_text() const {
    return fmt::format("no complete response head within {}", seconds_text(options->head_timeout));
  }
};

// Decides what a complete response head means. Returning `n` lets libcurl go on; returning 0 makes
// it abort, and get or outcome then reads the reason from the Transfer.
std::size_t on_end_of_head(Transfer& t, std::size_t n) {
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return n;  // interim response; the real one follows
  // A 3xx without a Location cannot be followed, so it drops to the next test and is reported as a
  // refused status.
  if (code >= 300 && code < 400 && !t.location.empty()) {
    t.redirect = t.location;
    return 0;
  }
  if (code < 200 || code > 299) {
    t.refused_status = code;
    return 0;
  }
  // libcurl reports -1 when the length is unknown, which leaves t.length empty.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.length = static_cast<std::uint64_t>(length);
  t.received = 0;
  if (t.max_body_bytes != 0 && t.length && *t.length > t.max_body_bytes)
    return t.stop(Kind::kAnnouncedTooLarge,
                  fmt::format("the announced length of {} bytes is more than {} bytes", *t.length,
                              t.max_body_bytes),
                  std::size_t{0});
  if (auto why = t.sink->on_head(t.length)) return t.stop(Kind::kSink, *why, std::size_t{0});
  // Set only after the sink agreed, so an error from on_head is not reported as in_body, and
  // on_body can rely on the sink having seen the head.
  t.head_done = true;
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.last_activity = Clock::now();
  // Checked on every header line as well as in on_progress, since steadily arriving lines keep
  // refreshing last_activity and would never count as a stall.
  if (t.head_too_slow()) return t.stop(Kind::kHeadTimeout, t.head_timeout_text(), std::size_t{0});
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Several heads can arrive in one transfer, such as a 103 before a 200; a Location from an
    // earlier one must not be taken for the final response's.
    t.location.clear();  // a new response head begins
  } else if (auto length = header(line, "content-length:")) {
    // Only validates the text; the number used later is the one libcurl reports in on_end_of_head.
    if (!parse_content_length(*length))
      return t.stop(Kind::kBadContentLength, fmt::format("invalid Content-Length \"{}\"", *length),
                    std::size_t{0});
  } else if (auto location = header(line, "location:")) {
    t.location = std::string(*location);
  } else if (line == "\r\n" || line == "\n") {
    return on_end_of_head(t, n);
  }
  return n;
}

// Both size checks run before the sink is called, so it never receives a byte past either limit.
// With 100 bytes declared and 90 received, a piece of 20 is rejected whole, not cut to 10.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.head_done) return 0;
  t.last_activity = Clock::now();
  if (t.length && t.received + n > *t.length)
    return t.stop(Kind::kLongerThanDeclared,
                  fmt::format("received more than the declared {} bytes", *t.length),
                  std::size_t{0});
  if (t.max_body_bytes != 0 && t.received + n > t.max_body_bytes)
    return t.stop(Kind::kTooLarge, fmt::format("received more than {} bytes", t.max_body_bytes),
                  std::size_t{0});
  if (auto why = t.sink->on_body(std::string_view(data, n)))
    return t.stop(Kind::kSink, *why, std::size_t{0});
  // Counted only once the sink took the piece; outcome compares this total with the declared
  // length.
  t.received += n;
  return n;
}

// libcurl calls this also while nothing arrives, which is what lets the timeouts fire on a silent
// connection. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.head_too_slow()) return t.stop(Kind::kHeadTimeout, t.head_timeout_text(), 1);
  if (t.too_long()) return t.stop(Kind::kTotalTimeout, t.too_long_text(), 1);
  const auto stall = t.options->stall_timeout;
  if (stall.count() > 0 && Clock::now() - t.last_activity > stall) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct HttpFetcher::Impl {
  FetchOptions options;
  // Null when libcurl could not create a handle; get checks for this before any use.
  CURL* curl = nullptr;
  // libcurl writes its error text here during a transfer, so the buffer has to live as long as the
  // handle uses it.
  char error[CURL_ERROR_SIZE] = {};

  void set_up(Transfer& t);
  // How one transfer ended, when it did not end in a redirect: nothing when the body arrived.
  std::optional<FetchError> outcome(const Transfer& t, CURLcode rc) const;
};

// Prepares the handle for one hop. libcurl keeps the addresses of `t` and `error`, so both must
// stay in place until curl_easy_perform returns.
void HttpFetcher::Impl::set_up(Transfer& t) {
  // Drops every option of the previous hop or fetch but keeps live connections for reuse; all
  // options therefore have to be set again below.
  curl_easy_reset(curl);
  // Emptied so that outcome can tell whether libcurl wrote a text for this hop, and falls back to
  // curl_easy_strerror if not.
  error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default; without this on_progress would not be called and the
  // stall and total limits would not work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options.connect_timeout.count()));
  // libcurl's low-speed abort needs both the rate and the window, so one without the other sets
  // neither.
  if (options.min_bytes_per_second > 0 && options.min_rate_window.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(options.min_bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.min_rate_window.count()));
  }
  if (!options.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.buffer_bytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options.buffer_bytes);
  // A redirect left from the previous hop would make get follow it again after the final response.
  t.redirect.reset();
  t.last_activity = t.request_start = Clock::now();
}

// The order of the tests matters: when a callback stops the transfer, `rc` is only a generic write
// or abort error, so the reasons noted in the Transfer are looked at before it.
std::optional<FetchError> HttpFetcher::Impl::outcome(const Transfer& t, CURLcode rc) const {
  if (t.failure) return t.failure;
  if (t.refused_status != 0)
    return t.error(Kind::kStatus,
                   fmt::format("HTTP {} {}", t.refused_status, reason_phrase(t.refused_status)));
  if (t.stalled) {
    std::string waited = seconds_text(options.stall_timeout);
    return t.error(Kind::kStalled, t.head_done ? fmt::format("no data received for {}", waited)
                                               : fmt::format("no response for {}", waited));
  }
  if (rc != CURLE_OK) return t.error(Kind::kTransport, error[0] ? error : curl_easy_strerror(rc));
  if (!t.head_done) return t.error(Kind::kNoResponse, "no response");
  // A body shorter than the declared length is not the whole file.
  if (t.length && t.received != *t.length)
    return t.error(Kind::kShorterThanDeclared,
                   fmt::format("expected {} bytes, received {}", *t.length, t.received));
  return std::nullopt;
}

HttpFetcher::HttpFetcher(FetchOptions options) : impl_(std::make_unique<Impl>()) {
  // Has to run before curl_easy_init.
  curl_global();
  impl_->options = std::move(options);
  impl_->curl = curl_easy_init();
}

HttpFetcher::~HttpFetcher() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

FetchStatus HttpFetcher::get(const std::string& url, FetchSink& sink,
                             std::uint64_t max_body_bytes) {
  Impl& impl = *impl_;
  if (!impl.curl)
    return FetchError{
        .kind = Kind::kNoClient, .url = url, .message = "could not start the HTTP client"};
  Transfer t;
  t.curl = impl.curl;
  t.sink = &sink;
  t.options = &impl.options;
  t.max_body_bytes = max_body_bytes;
  t.url = url;
  t.fetch_start = Clock::now();
  // Redirects are followed here rather than inside libcurl so that every hop passes
  // check_fetch_url.
  for (int hop = 0;; ++hop) {
    if (auto problem = check_fetch_url(t.url)) return t.error(Kind::kRefusedAddress, *problem);
    impl.set_up(t);
    CURLcode rc = curl_easy_perform(impl.curl);
    // `rc` is ignored for a redirect: on_end_of_head stops such a transfer on purpose, so libcurl
    // reports an error even though the hop went as planned.
    if (!t.redirect) {
      if (auto failed = impl.outcome(t, rc)) return *std::move(failed);
      return {};
    }
    // Resolved against the address of the hop that sent it, not the one the caller gave.
    auto next = resolve_url(t.url, *t.redirect);
    if (!next)
      return t.error(Kind::kBadRedirect, fmt::format("bad redirect address {}", *t.redirect));
    t.url = *std::move(next);
    // `hop` counts from 0, so with a limit of 30 the thirtieth redirect, at hop 29, fails after 30
    // requests. The url was updated just before, so the error names the target that was not
    // fetched.
    if (hop + 1 >= impl.options.max_redirects)
      return t.error(Kind::kTooManyRedirects,
                     fmt::format("Maximum ({}) redirects followed", impl.options.max_redirects));
  }
}

}  // namespace wendro

// One HTTP GET for everything the program fetches (model files, update manifests and packages):
// redirects followed hop by hop under check_fetch_url, the body streamed to a sink, and the
// bounds on time and size a server that misbehaves must not get past.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendro {

// The bounds of every fetch made through one HttpFetcher; a zero turns that bound off.
struct FetchOptions {
  // The redirect answer that makes this many fails the fetch.
  int max_redirects = 30;
  // From a request to the end of its response head, interim answers and every header line
  // included: a server that never stops sending header lines never falls silent.
  std::chrono::milliseconds head_timeout{0};
  // The longest nothing may arrive, head or body.
  std::chrono::milliseconds stall_timeout{0};
  // The longest the whole fetch may take, from the first request to the end of the body,
  // redirects included: a server that trickles never falls silent nor below a rate for long.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::seconds connect_timeout{0};
  // Slower than this on average over `min_rate_window` fails (libcurl's low-speed abort).
  std::uint32_t min_bytes_per_second = 0;
  std::chrono::seconds min_rate_window{0};
  std::string user_agent;  // empty: none sent
  long buffer_bytes = 0;   // the most the sink is given at once; 0: libcurl's default
};

// Where the final response goes. Either call stops the fetch by returning why; the fetch then
// fails with that text as it is (FetchError::Kind::kSink). Returning a reason is also how a
// caller cancels.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  // The final response's head (2xx) arrived; `length` is its Content-Length when it sent one.
  virtual std::optional<std::string> on_head(std::optional<std::uint64_t> length) = 0;
  // The next bytes of its body, already checked against the declared length and the bound.
  virtual std::optional<std::string> on_body(std::string_view bytes) = 0;
};

struct FetchError {
  enum class Kind {
    kNoClient,             // libcurl could not start
    kRefusedAddress,       // check_fetch_url refused `url`; message: why
    kTooManyRedirects,     // `url`: where the last redirect pointed
    kBadRedirect,          // `url` answered with a Location that is no address
    kHeadTimeout,          // no complete response head within FetchOptions::head_timeout
    kBadContentLength,     // a Content-Length that is not a plain decimal number
    kAnnouncedTooLarge,    // the declared length (`length`) is above the fetch's bound
    kStatus,               // the final response is not 2xx (`status`)
    kStalled,              // nothing arrived for FetchOptions::stall_timeout
    kTotalTimeout,         // not done within FetchOptions::total_timeout
    kTransport,            // libcurl's own failure; message: its text
    kNoResponse,           // the transfer ended without a final head
    kLongerThanDeclared,   // more body than the Content-Length (`length`)
    kTooLarge,             // more body than the fetch's bound
    kShorterThanDeclared,  // less body than the Content-Length (`length`)
    kSink,                 // the sink stopped the fetch; message: its reason
  };
  Kind kind;
  std::string url;      // the address being fetched (after redirects) or refused
  std::string message;  // what went wrong, in words, without the address
  long status = 0;
  std::uint64_t length = 0;
  bool in_body = false;  // the final head had arrived: the body's stream failed
};

using FetchStatus = Expected<void, FetchError>;

// One libcurl handle, reused from fetch to fetch (and hop to hop) so connections are kept. Not
// for use from two threads at once.
class HttpFetcher {
 public:
  explicit HttpFetcher(FetchOptions options);
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // GETs `url` into `sink`. A body (or announced length) above `max_body_bytes` fails the fetch;
  // 0: no bound.
  FetchStatus get(const std::string& url, FetchSink& sink, std::uint64_t max_body_bytes = 0);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro

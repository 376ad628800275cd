/*
 * Judges addresses before a fetch and parses a length header strictly. libcurl's own URL parser
 * splits the address, and the scheme and host it finds are held against the rule. Mind the
 * opposite meanings of an empty result: from the URL check it means allowed, from the length
 * parser it means refused.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <string_view>

#include <fmt/format.h>

namespace wendro {
namespace {

// "localhost", ::1 (bare or bracketed) or an address of 127.0.0.0/8 in dotted form.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8, dotted.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    auto seg = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The order matters: std::stoi throws on an empty or non-numeric segment, and three digits at
    // most keep it in range.
    if (seg.empty() || seg.size() > 3 ||
        seg.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(seg)) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A short form such as "127.1" has two parts and does not count as loopback here.
  return parts == 4;
}

}  // namespace

std::optional<std::string> check_fetch_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::string("out of memory");
  std::optional<std::string> problem;
  // With flags 0 a URL without a scheme is an error; libcurl does not guess one.
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    if (s == "http" && !is_loopback_host(h))
      problem = "plain http is allowed for loopback addresses only";
    else if (s != "https" && s != "http")
      problem = fmt::format("unsupported scheme \"{}\" (only https is allowed)", s);
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return problem;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap: 18446744073709551615 passes, while a last digit
    // of 6 makes the bound 1844674407370955160, one below n, and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace wendro

// The one rule for addresses the program fetches from (models, updates): https anywhere, plain
// http only from this machine (a local server in tests and development).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro {

// Why `url` may not be fetched, or nothing when it may: it does not parse, its scheme is not
// https, or it is plain http to another machine.
std::optional<std::string> check_fetch_url(const std::string& url);

// The value of a Content-Length header (spaces and tabs around it allowed): decimal digits only,
// within 64 bits. libcurl reads "12abc" as 12, so a response's length is checked here first.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace wendro

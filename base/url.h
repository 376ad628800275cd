// The one rule for addresses the program fetches from (models, updates): https anywhere, plain
// http only from this machine (a local server in tests and development).
#pragma once

#include <optional>
#include <string>

namespace wendro {

// Why `url` may not be fetched, or nothing when it may: it does not parse, its scheme is not
// https, or it is plain http to another machine.
std::optional<std::string> check_fetch_url(const std::string& url);

}  // namespace wendro

// The system URL opener.
#pragma once

#include <string_view>

#include "base/result.h"

namespace wendro::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands `url` to the system opener as one argument and waits for it; a failure to start it or an
  // unsuccessful exit is an error whose text says so.
  virtual Status open(std::string_view url) = 0;
};

// Accepts only absolute http:// and https:// addresses (scheme in any letter case, a host after
// "//", no white space or control characters); the refusal text names the address.
Status check_web_url(std::string_view url);

// check_web_url, then opener.open(url). What a page may open through `open_url`.
Status open_web_url(UrlOpener& opener, std::string_view url);

}  // namespace wendro::platform

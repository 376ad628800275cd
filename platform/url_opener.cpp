/*
 * Checks that an address is an absolute http or https one before handing it to an opener; a
 * refused address never reaches opener.open().
 */
#include "platform/url_opener.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

namespace wendro::platform {

Status check_web_url(std::string_view url) {
  auto refuse = [&] {
    return err(fmt::format("Refused to open \"{}\": only http and https addresses can be opened",
                           url));
  };
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return refuse();
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return refuse();
  std::string_view rest = url.substr(colon + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return refuse();
  // Unsigned, so that bytes of 0x80 and above do not compare as negative and get refused as
  // control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();
  return {};
}

Status open_web_url(UrlOpener& opener, std::string_view url) {
  Status ok = check_web_url(url);
  if (!ok) return ok;
  return opener.open(url);
}

}  // namespace wendro::platform

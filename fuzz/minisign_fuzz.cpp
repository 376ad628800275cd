// minisign material of the updater: the public-key file, the signature file and the signed
// message, as the input's three parts split at NUL bytes (a missing part is the seed key's or
// empty). Nothing but a signature made by the key over the message verifies, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/updater/minisign.h"

using namespace wendro;

namespace {

// The public half of the key the seeds are signed with (minisign -G).
constexpr std::string_view kSeedKey =
    "untrusted comment: minisign public key 8939515AD04F4D6A\n"
    "RWRqTU/QWlE5icXotmnKduCskfDMIEWoCxZooDrydqnG5k/aIz7T4n0l\n";

std::string_view take_part(std::string_view& rest) {
  std::size_t at = rest.find('\0');
  std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  std::string_view key_text = take_part(rest);
  std::string_view signature = take_part(rest);
  std::string_view message = rest;
  (void)updater::base64_decode(key_text);
  auto key = updater::parse_public_key(key_text.empty() ? kSeedKey : key_text);
  if (!key.ok()) key = updater::parse_public_key(kSeedKey);
  FUZZ_CHECK(key.ok());
  Status verified = updater::verify_minisign(message, signature, *key);
  if (verified.ok()) {
    // Whatever was accepted fails once the message changes.
    std::string other(message);
    other.push_back('x');
    FUZZ_CHECK(!updater::verify_minisign(other, signature, *key).ok());
  } else {
    FUZZ_CHECK(!verified.error().empty());
  }
  return 0;
}

// minisign signatures (Ed25519 through libsodium): the public-key file, the signature file, and
// the check of a message against both.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendro::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The two-line public-key file ("untrusted comment: ...", then the Base64 key line), or that file
// once more in standard Base64 as the configuration stores it.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// Checks the four-line signature file (or that file in Base64) over `message`: the key id must be
// the key's, the signature ("Ed" over the message, "ED" over its BLAKE2b-512 hash) must verify,
// and so must the global signature over the trusted comment.
Status verify_minisign(std::string_view message, std::string_view signature_text,
                       const MinisignPublicKey& key);

// The same check over a package file, read through one buffer (a legacy "Ed" signature, over
// the bytes themselves, maps the file instead).
Status verify_minisign_file(const std::filesystem::path& package, std::string_view signature_text,
                            const MinisignPublicKey& key);

// Standard Base64 (padding required, no line breaks); nothing for malformed text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wendro::updater

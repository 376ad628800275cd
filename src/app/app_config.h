// The configuration compiled into the program: identity and version, the two window definitions,
// the default window icon, the pages' access grants for the shell's own services, and the update
// channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/shell_config.h"

namespace wendro::app_config {

inline constexpr const char* kProductName = "Wendro";
inline constexpr const char* kVersion = "0.3.4";
inline constexpr const char* kIdentifier = "com.wendro.app";

// Base64 of the minisign public-key file release signatures are checked against. It is a setting:
// WENDRO_UPDATER_PUBKEY replaces it (an empty value does not).
inline constexpr const char* kDefaultUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTYwREI5MTdDMjY1RjYxOQpSV1FaOW1YQ0Y3a05W"
    "Z0ozU3Y5bmFmSnZlVTRZUkJXT21JL3lEaWxXVzJ5djMvbnlBOEZ6QjNMMwo=";
// The update address: the release manifest is "<address>/latest.json". It is a setting:
// WENDRO_UPDATE_URL replaces it (https, or http for a loopback address only).
inline constexpr const char* kDefaultUpdateUrl = "https://releases.wendro.app";

// The default window icon: the application icon at 32 x 32, RGBA, row by row from the top
// (rendered from platform/linux/desktop/com.wendro.app.svg at build time).
extern const std::array<std::uint8_t, 4096> kDefaultWindowIcon;

std::string updater_pubkey();
std::string updater_endpoint();

// Builds the whole configuration; throws std::runtime_error when a constant is malformed (a version
// that is not semantic), which start-up treats as fatal.
platform::ShellConfig build();

}  // namespace wendro::app_config

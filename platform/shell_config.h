// What the shell is built from: the application's compiled-in identity, windows, default window
// icon, access grants and updater channel. The application fills it (src/app/app_config); the shell
// only reads it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace wendro::platform {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest
  std::string pubkey;                  // Base64 of the minisign public-key file
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_description;
  std::string package_authors;
  std::vector<WindowConfig> windows;  // created hidden-or-not as given, in this order, at start
  // The default window icon: 32 x 32 pixels of RGBA, row by row from the top; none when empty.
  std::vector<std::uint8_t> window_icon_rgba;
  // Service commands ("plugin:<service>|<command>", keyed "<service>|<command>") and the window
  // labels allowed to call each. Application commands are open to every window.
  std::map<std::string, std::vector<std::string>> grants;
  UpdaterConfig updater;
};

}  // namespace wendro::platform

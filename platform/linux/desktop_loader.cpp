/*
 * Decides at run time whether the program gets a desktop. DISPLAY is checked first, so without one
 * no module is even looked for. Then the first module that loads and has the entry point is used,
 * and a failure on the way ends in null.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "platform/linux/desktop.h"
#include "platform/running_program.h"

namespace wendro::platform {
namespace {

namespace fs = std::filesystem;

// The module is never closed: the shell and seams it made live until the process ends.
OpenDesktopFn load_module() {
  const fs::path dir = running_program_dir();
  const fs::path places[] = {dir / kDesktopModule,
                             dir / WENDRO_INSTALLED_MODULE_DIR / kDesktopModule};
  // Holds the last failure only; still empty after the loop, it means that neither place had the
  // file.
  std::string why;
  for (const fs::path& place : places) {
    std::error_code ec;
    if (!fs::exists(place, ec)) continue;
    // RTLD_NOW resolves the module's undefined symbols here, so a missing one fails this call, not
    // a later one.
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      why = ::dlerror();
      continue;
    }
    if (auto entry = reinterpret_cast<OpenDesktopFn>(::dlsym(module, kDesktopEntry))) return entry;
    why = place.string() + " has no " + kDesktopEntry;
  }
  log::warn("wendro_platform", "Cannot load the desktop backend ({}): running headless",
            why.empty() ? std::string(kDesktopModule) + " is not beside the program" : why);
  return nullptr;
}

}  // namespace

std::unique_ptr<Desktop> open_desktop(const DesktopOptions& options) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    log::info("wendro_platform",
              "No X display (DISPLAY is not set): running headless, the pages are served to "
              "any web view that loads them");
    return nullptr;
  }
  OpenDesktopFn open = load_module();
  if (!open) return nullptr;
  return std::unique_ptr<Desktop>(open(&options));
}

}  // namespace wendro::platform

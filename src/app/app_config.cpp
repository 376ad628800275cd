/*
 * Assembles the shell's configuration in one pass: build() checks the compiled-in version, then
 * fills a ShellConfig with identity, two window definitions, the icon, the command grants and the
 * update channel. The window helpers and the grant table are private to this file, and the labels
 * "settings" and "overlay" tie them together, since the grants name windows by label. The two
 * updater functions let an environment variable override a compiled default. They read the
 * environment on each call, so a finished ShellConfig keeps the values found when build() ran.
 */
#include "src/app/app_config.h"

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace wendro::app_config {

namespace {

// The minimum width equals the initial width, so the window can grow but never become narrower
// than 560, while its height may shrink from 720 to 400.
platform::WindowConfig settings_window() {
  platform::WindowConfig w;
  w.label = "settings";
  w.url = "index.html";
  w.title = "Wendro";
  w.width = 560;
  w.height = 720;
  w.min_width = 560;
  w.min_height = 400;
  w.center = true;
  w.resizable = true;
  w.focus = true;
  w.transparent = false;
  w.decorations = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.shadow = true;
  // Created hidden, so nothing appears until other code shows the window.
  w.visible = false;
  return w;
}

// The opposite of the settings window in most flags: fixed size, undecorated, transparent and
// above other windows. It takes no focus and stays off the taskbar, so the application the user is
// typing in can keep the keyboard.
platform::WindowConfig overlay_window() {
  platform::WindowConfig w;
  w.label = "overlay";
  w.url = "overlay.html";
  w.title = "Wendro Overlay";
  w.width = 560;
  w.height = 150;
  w.center = false;
  w.resizable = false;
  w.focus = false;
  w.transparent = true;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  w.visible = false;
  return w;
}

// The one grant: these service commands, for the windows "overlay" and "settings".
const char* const kGrantedCommands[] = {
    // app
    "app|bundle_type", "app|identifier", "app|name", "app|register_listener",
    "app|remove_listener", "app|version", "app|shell_version",
    // event
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // global-shortcut
    "global-shortcut|register", "global-shortcut|unregister",
    // image
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    // macos-permissions
    "macos-permissions|check_accessibility_permission",
    "macos-permissions|request_accessibility_permission",
    "macos-permissions|check_camera_permission", "macos-permissions|request_camera_permission",
    "macos-permissions|check_full_disk_access_permission",
    "macos-permissions|request_full_disk_access_permission",
    "macos-permissions|check_input_monitoring_permission",
    "macos-permissions|request_input_monitoring_permission",
    "macos-permissions|check_microphone_permission",
    "macos-permissions|request_microphone_permission",
    "macos-permissions|check_screen_recording_permission",
    "macos-permissions|request_screen_recording_permission",
    // menu
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked",
    "menu|is_enabled", "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove",
    "menu|remove_at", "menu|set_accelerator", "menu|set_as_app_menu",
    "menu|set_as_help_menu_for_nsapp", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled",
    "menu|set_icon", "menu|set_text", "menu|text",
    // path
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join",
    "path|normalize", "path|resolve", "path|resolve_directory",
    // process
    "process|exit", "process|restart",
    // resources
    "resources|close",
    // store
    "store|clear", "store|delete", "store|entries", "store|get", "store|get_store", "store|has",
    "store|keys", "store|length", "store|load", "store|reload", "store|reset", "store|save",
    "store|set", "store|values",
    // tray
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon",
    "tray|set_icon_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip", "tray|set_visible",
    // updater
    "updater|check", "updater|download", "updater|download_and_install", "updater|install",
    // webview
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position",
    "webview|webview_size",
    // window
    "window|available_monitors", "window|center", "window|close", "window|current_monitor",
    "window|cursor_position", "window|get_all_windows", "window|hide", "window|inner_position",
    "window|inner_size", "window|internal_toggle_maximize", "window|is_always_on_top",
    "window|is_closable", "window|is_decorated", "window|is_enabled", "window|is_focused",
    "window|is_fullscreen", "window|is_maximizable", "window|is_maximized",
    "window|is_minimizable", "window|is_minimized", "window|is_resizable", "window|is_visible",
    "window|monitor_from_point", "window|outer_position", "window|outer_size",
    "window|primary_monitor", "window|scale_factor", "window|set_focus", "window|show",
    "window|theme", "window|title",
};

}  // namespace

// The null test must come before *v, because getenv returns null for an unset variable.
std::string updater_pubkey() {
  const char* v = std::getenv("WENDRO_UPDATER_PUBKEY");
  return v && *v ? std::string(v) : std::string(kDefaultUpdaterPubkey);
}

// As with the key, an unset or empty variable selects the default. The value is copied into a
// string because the trimming below edits it.
std::string updater_endpoint() {
  const char* v = std::getenv("WENDRO_UPDATE_URL");
  std::string base = v && *v ? std::string(v) : std::string(kDefaultUpdateUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // All trailing slashes are gone by now, so a base ending in "/", "//" or nothing gives the same
  // address with a single slash before the file name.
  return base + "/latest.json";
}

platform::ShellConfig build() {
  // Three dot-separated numbers without leading zeros, then an optional "-" part and an optional
  // "+" part: "0.3.4" and "1.0.0-rc.1" match, "0.3" and "0.03.4" do not. Being static, the pattern
  // is compiled on the first call only.
  static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(kVersion, semver))
    throw std::runtime_error(std::string("invalid version ") + kVersion);

  platform::ShellConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.package_description = "Privacy-first, on-device speech-to-text for macOS & Windows";
  c.package_authors = "The Wendro developers";
  c.windows = {settings_window(), overlay_window()};
  // Copies all 4096 bytes, which is 32 x 32 pixels at 4 bytes each.
  c.window_icon_rgba.assign(kDefaultWindowIcon.begin(), kDefaultWindowIcon.end());
  // Both windows get the same list. The labels must equal those set in settings_window() and
  // overlay_window(); a label renamed in one place only would no longer match its grants. A
  // command listed twice just assigns the same entry again.
  for (const char* key : kGrantedCommands) c.grants[key] = {"overlay", "settings"};
  c.updater.endpoints = {updater_endpoint()};
  c.updater.pubkey = updater_pubkey();
  return c;
}

}  // namespace wendro::app_config

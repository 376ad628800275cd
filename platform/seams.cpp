// Helpers that belong to the seams themselves, whatever the backend.
#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "platform/global_shortcuts.h"
#include "platform/key_synth.h"
#include "platform/permissions.h"
#include "platform/url_opener.h"

namespace wendro::platform {

// ---------------------------------------------------------------- permissions

namespace {
constexpr std::array<std::pair<Permission, std::string_view>, 6> kPermissionNames{{
    {Permission::Accessibility, "accessibility"},
    {Permission::Camera, "camera"},
    {Permission::FullDiskAccess, "full_disk_access"},
    {Permission::InputMonitoring, "input_monitoring"},
    {Permission::Microphone, "microphone"},
    {Permission::ScreenRecording, "screen_recording"},
}};
}  // namespace

std::string_view permission_name(Permission permission) {
  for (auto& [p, n] : kPermissionNames)
    if (p == permission) return n;
  return "";
}

std::optional<Permission> permission_from_name(std::string_view name) {
  for (auto& [p, n] : kPermissionNames)
    if (n == name) return p;
  return std::nullopt;
}

// ---------------------------------------------------------------- URLs

Status check_web_url(std::string_view url) {
  auto refuse = [&] {
    return err(fmt::format("Refused to open \"{}\": only http and https addresses can be opened",
                           url));
  };
  // An address without "://", such as "mailto:x", is refused here.
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return refuse();
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return refuse();
  std::string_view rest = url.substr(colon + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return refuse();
  // Spaces, control bytes and DEL are refused anywhere in the address. The unsigned type matters:
  // where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control bytes.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();
  return {};
}

Status open_web_url(UrlOpener& opener, std::string_view url) {
  Status ok = check_web_url(url);
  if (!ok) return ok;
  // The opener is reached only after the check has passed; a refusal returns before it is called.
  return opener.open(url);
}

// ---------------------------------------------------------------- accelerators

Result<std::string> normalize_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return err(fmt::format("Couldn't parse shortcut \"{}\": {}", text, why));
  };
  std::vector<std::string> parts;
  std::string_view rest = text;
  // A trailing "++" names the plus key itself.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  // "Ctrl++" is cut to "Ctrl" here and the plus key is appended after the loop, as splitting would
  // only see an empty part.
  if (plus_key) rest.remove_suffix(2);
  // The second condition forces one pass over empty text, so "" fails with "empty key name"
  // instead of "no key".
  while (!rest.empty() || parts.empty()) {
    auto plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
      part.remove_suffix(1);
    if (part.empty()) {
      // Reached for "++" alone: nothing is left to split, and the plus key becomes the only part.
      if (plus_key && rest.empty()) break;
      return fail("empty key name");
    }
    parts.emplace_back(part);
    if (plus == std::string_view::npos) break;
    // For "Ctrl+" this leaves nothing, the loop ends and the text fails later with "no key".
    // "Ctrl++A" leaves "+A", whose empty first part fails in the next pass.
    rest.remove_prefix(plus + 1);
  }
  if (plus_key) parts.emplace_back("+");

  bool ctrl = false, alt = false, shift = false, super = false;
  std::optional<std::string> key;
  for (auto& p : parts) {
    std::string lower = p;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "ctrl" || lower == "control") {
      ctrl = true;
    } else if (lower == "alt" || lower == "option") {
      alt = true;
    } else if (lower == "shift") {
      shift = true;
    } else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta" ||
               lower == "cmdorctrl" || lower == "commandorcontrol") {
      // The "cmdorctrl" spellings count as Super here, never as Ctrl.
      super = true;
    } else {
      // Repeated modifiers are harmless, but a second key is an error even when it equals the
      // first, as in "A+A".
      if (key) return fail("more than one key");
      std::string k = lower;
      // Only the first letter is raised, the rest stays lowercase: "f5" becomes "F5" and "SPACE"
      // becomes "Space".
      if (!k.empty()) k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
      key = k;
    }
  }
  if (!key) return fail("no key");
  // The fixed modifier order gives equal shortcuts equal text: "shift+control+a" and
  // "Ctrl+Shift+A" both become "Ctrl+Shift+A", so results can be compared as strings.
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + *key;
}

}  // namespace wendro::platform

// ---------------------------------------------------------------- key synthesis

namespace wendro::platform {

// This and the next two ignore their argument and return an error, so a caller learns that no
// input was sent.
Status KeySynth::key_down(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}
Status KeySynth::key_up(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}
Status KeySynth::click(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}

}  // namespace wendro::platform

/*
 * Keeps the list of modes in modes.json, seeded with the built-ins, and offers lookup, adding,
 * changing and deleting on top of it. load() reads the list through mode_from_json, passes it to
 * repair() and may write it back. add(), update() and remove() take the lock, load the list,
 * change it in memory and hand it whole to save_all(). Since there is no cache, a lookup costs a
 * read of the file.
 */
#include "src/store/modes.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "src/store/store_io.h"

namespace wendro {
namespace {

constexpr const char* kModesLog = "wendro_lib::modes";

// Recursive because add(), update() and remove() hold the lock while load() and save_all() take it
// again on the same thread; a plain std::mutex would not allow that.
std::recursive_mutex& modes_mutex() {
  static std::recursive_mutex m;  // guards modes.json, held from a read to the end of its write
  return m;
}

// Icons that earlier files stored as emoji, and the icon names that replace them.
constexpr std::pair<std::string_view, std::string_view> kLegacyIcons[] = {
    {"\xF0\x9F\x8E\x99", "mic"},          // studio microphone
    {"\xF0\x9F\x8E\xA4", "mic"},          // microphone
    {"\xF0\x9F\x93\xA7", "mail"},         // e-mail symbol
    {"\xF0\x9F\x92\xAC", "message"},      // speech balloon
    {"\xF0\x9F\x93\x9D", "pen"},          // memo
    {"\xE2\x9C\x8D\xEF\xB8\x8F", "pen"},  // writing hand + variation selector 16
    {"\xF0\x9F\x92\xBB", "code"},         // personal computer
    {"\xF0\x9F\x93\xB1", "phone"},        // mobile phone
};

// Legacy icons and the refresh of the built-ins; true when anything changed.
bool repair(std::vector<Mode>& list) {
  bool changed = false;
  // Covers user-made modes too, unlike the loop below. The whole icon string must equal a table
  // entry, so one already stored as "mic" is left alone and a second run changes nothing.
  for (auto& m : list) {
    for (const auto& [emoji, name] : kLegacyIcons) {
      if (m.icon == emoji) {
        m.icon = name;
        changed = true;
        break;
      }
    }
  }
  const auto builtins = modes::builtin_defaults();
  // Built-ins are matched by id, so one the user has renamed is still refreshed.
  for (auto& m : list) {
    if (!m.is_builtin) continue;
    auto def =
        std::find_if(builtins.begin(), builtins.end(), [&](const Mode& b) { return b.id == m.id; });
    if (def == builtins.end()) continue;
    // Appends what is missing and removes nothing: if builtin-email holds "a.b" and
    // "com.apple.mail", it ends up with those two, then "com.microsoft.outlook" and
    // "com.google.Chrome".
    for (const auto& rule : def->app_rules) {
      if (std::find(m.app_rules.begin(), m.app_rules.end(), rule) == m.app_rules.end()) {
        m.app_rules.push_back(rule);
        changed = true;
      }
    }
    // An icon the user chose for a built-in is not empty and therefore stays.
    if (m.icon.empty()) {
      m.icon = def->icon;
      changed = true;
    }
  }
  return changed;
}

// For writes that load() makes on its own account: a failure costs a warning, and the caller still
// gets the list from memory.
void save_ignoring_failure(const std::vector<Mode>& list) {
  if (auto st = modes::save_all(list); !st) {
    log::warn(kModesLog, "Could not write modes.json: {}", st.error());
  }
}

}  // namespace

std::string_view name_of(ModeEnhancement v) {
  switch (v) {
    case ModeEnhancement::Off:
      return "off";
    case ModeEnhancement::Punctuation:
      return "punctuation";
    case ModeEnhancement::Full:
      return "full";
    case ModeEnhancement::Custom:
      return "custom";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "off";
}

// Must accept the strings name_of() writes, or a saved mode could not be read back. No other
// mapping is passed, so their order has to follow the enumerators.
Result<ModeEnhancement> mode_enhancement_from_json(const json::Value& v) {
  return json::read_enum<ModeEnhancement>(v, {"off", "punctuation", "full", "custom"});
}

Result<Mode> mode_from_json(const json::Value& v) {
  using json::Optional, json::Required;
  // Built once, on the first call, and shared by later ones. appRules is the one key a stored mode
  // may lack.
  static const json::Record<Mode> record{
      "Mode",
      {
          {"id", Required, &Mode::id, json::read_string},
          {"name", Required, &Mode::name, json::read_string},
          {"icon", Required, &Mode::icon, json::read_string},
          {"enhancement", Required, &Mode::enhancement, mode_enhancement_from_json},
          {"prompt", Required, &Mode::prompt, json::read_string},
          {"hotkey", Required, &Mode::hotkey, json::read_string},
          {"appRules", Optional, &Mode::app_rules, json::read_string_list},
          {"isBuiltin", Required, &Mode::is_builtin, json::read_bool},
      }};
  return record.read(v);
}

// Key names must match those in mode_from_json. appRules is written even when the list is empty.
json::Json mode_to_json(const Mode& m) {
  json::Json j = json::Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["icon"] = m.icon;
  j["enhancement"] = name_of(m.enhancement);
  j["prompt"] = m.prompt;
  j["hotkey"] = m.hotkey;
  j["appRules"] = m.app_rules;
  j["isBuiltin"] = m.is_builtin;
  return j;
}

json::Json modes_to_json(const std::vector<Mode>& modes) {
  return json::list_to_json(modes, mode_to_json);
}

namespace modes {

std::filesystem::path modes_path() { return store::store_path("modes.json"); }

// The ids are what repair() matches stored built-ins by, and "builtin-default" is also the default
// active mode in the settings; changing an id cuts those ties.
std::vector<Mode> builtin_defaults() {
  // Fills in what the built-ins share: no hotkey and is_builtin set. The values follow the field
  // order of Mode.
  auto make = [](std::string id, std::string name, std::string icon, ModeEnhancement e,
                 std::string prompt, std::vector<std::string> rules) {
    return Mode{
        std::move(id), std::move(name), std::move(icon), e, std::move(prompt), "", std::move(rules),
        true};
  };
  return {
      make("builtin-default", "Default", "mic", ModeEnhancement::Full, "", {}),
      make("builtin-email", "Email", "mail", ModeEnhancement::Custom,
           "Fix grammar, remove filler words, and format into clear paragraphs with a professional "
           "but warm tone. Output only the corrected text. /no_think",
           {"com.apple.mail", "com.microsoft.outlook", "com.google.Chrome"}),
      make("builtin-chat", "Chat", "message", ModeEnhancement::Custom,
           "Fix grammar and remove filler words. Keep the message short, casual, and "
           "conversational \xE2\x80\x94 no overly formal punctuation. Output only the corrected "
           "text. /no_think",
           {"com.tinyspeck.slackmacgap", "com.apple.MobileSMS", "com.hnc.Discord",
            "ru.keepcoder.Telegram", "com.whatsapp.WhatsApp", "com.microsoft.teams2",
            "com.microsoft.teams"}),
      make("builtin-notes", "Notes", "pen", ModeEnhancement::Custom,
           "Lightly fix grammar and punctuation. Preserve structure, bullet points, and the "
           "speaker's own words as much as possible. Output only the corrected text. /no_think",
           {"com.apple.Notes", "notion.id", "md.obsidian", "com.craft.desktopapp",
            "com.bear.writer"}),
      make("builtin-code", "Code", "code", ModeEnhancement::Off, "",
           {"com.microsoft.VSCode", "com.jetbrains.intellij", "com.jetbrains.intellij.ce",
            "com.jetbrains.webstorm", "com.jetbrains.pycharm", "com.jetbrains.pycharm.ce",
            "com.apple.dt.Xcode", "com.sublimetext.4", "com.todesktop.230313mzl4w4u92",
            "dev.zed.Zed"}),
  };
}

std::unique_lock<std::recursive_mutex> lock_modes() { return std::unique_lock(modes_mutex()); }

// The lock is held from the read to the possible write, so a repaired list cannot overwrite a
// change another thread saved in between.
std::vector<Mode> load() {
  auto guard = lock_modes();
  std::vector<Mode> list;
  auto outcome = store::read_file_into(modes_path(), kModesLog, list, [](const json::Value& v) {
    return json::read_list<Mode>(v, mode_from_json);
  });
  // First use: the built-ins are written out and returned, even if that write fails.
  if (outcome == store::ReadOutcome::Missing) {
    list = builtin_defaults();
    save_ignoring_failure(list);
    return list;
  }
  // The built-ins stand in for this call, and nothing is written here, unlike for a missing file.
  if (outcome == store::ReadOutcome::Fallback) return builtin_defaults();
  if (repair(list)) save_ignoring_failure(list);
  return list;
}

// Replaces the stored list without merging or checking it. A caller passing a changed copy of a
// loaded list must hold the lock since that load, or a change saved in between is lost.
Status save_all(const std::vector<Mode>& modes) {
  auto path = modes_path();
  auto guard = lock_modes();
  return store::write_json(path, modes_to_json(modes));
}

std::optional<Mode> get_by_id(std::string_view id) {
  auto list = load();
  for (auto& m : list) {
    // m is a reference into the local list, so without std::move the mode would be copied.
    if (m.id == id) return std::move(m);
  }
  return std::nullopt;
}

// The first mode in list order that names the application wins. With the built-ins alone,
// "com.google.Chrome" gives builtin-email, and an application in no list gives nullopt.
std::optional<Mode> find_mode_for_bundle_id(std::string_view bundle_id) {
  // Saves the file read, and keeps an empty rule in a stored mode from matching an unknown
  // application.
  if (bundle_id.empty()) return std::nullopt;
  auto list = load();
  for (auto& m : list) {
    if (std::find(m.app_rules.begin(), m.app_rules.end(), bundle_id) != m.app_rules.end()) {
      return std::move(m);
    }
  }
  return std::nullopt;
}

Result<Mode> add(std::string name, std::string icon, ModeEnhancement enhancement,
                 std::string prompt, std::string hotkey, std::vector<std::string> app_rules) {
  Mode m{store::new_uuid_v4(), std::move(name),   std::move(icon),      enhancement,
         std::move(prompt),    std::move(hotkey), std::move(app_rules), false};
  // Held until the return, so the list that is saved is the one just loaded plus this mode.
  auto guard = lock_modes();
  auto list = load();
  // Copies m, since it is still needed as the result.
  list.push_back(m);
  if (auto st = save_all(list); !st) return err(st.error());
  return m;
}

// Replaces each editable field, with no way to keep one unchanged. id and is_builtin stay as
// stored; built-ins may be edited too.
Result<Mode> update(std::string_view id, std::string name, std::string icon,
                    ModeEnhancement enhancement, std::string prompt, std::string hotkey,
                    std::vector<std::string> app_rules) {
  auto guard = lock_modes();
  auto list = load();
  auto it = std::find_if(list.begin(), list.end(), [&](const Mode& m) { return m.id == id; });
  if (it == list.end()) return err("Mode not found");
  it->name = std::move(name);
  it->icon = std::move(icon);
  it->enhancement = enhancement;
  it->prompt = std::move(prompt);
  it->hotkey = std::move(hotkey);
  it->app_rules = std::move(app_rules);
  // Copied before saving so the result is the mode as written; it is returned only if the save
  // succeeds.
  Mode changed = *it;
  if (auto st = save_all(list); !st) return err(st.error());
  return changed;
}

Status remove(std::string_view id) {
  auto guard = lock_modes();
  auto list = load();
  auto it = std::find_if(list.begin(), list.end(), [&](const Mode& m) { return m.id == id; });
  // An unknown id is an error here and leaves the file unwritten by this function, while a snippet
  // removed by an unknown id is no error.
  if (it == list.end()) return err("Mode not found");
  if (it->is_builtin) return err("Built-in modes cannot be deleted");
  std::erase_if(list, [&](const Mode& m) { return m.id == id; });
  return save_all(list);
}

}  // namespace modes
}  // namespace wendro

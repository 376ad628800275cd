// The handlers of settings, the main shortcut, history, the word list and modes.
#include "src/commands/commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "src/app/events.h"
#include "src/commands/handler_support.h"
#include "src/dictation/hotkey.h"
#include "src/store/history.h"

namespace wendro::commands {

using namespace detail;

// ---- settings

json::Json get_settings(AppState& state) { return settings_to_json(state.settings_copy()); }

Status update_settings(AppState& state, const AppHandle& app, Settings settings) {
  const bool was_auto_start = state.setting(&Settings::auto_start);
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings = settings;
  }
  auto saved = settings::save(settings);
  if (!saved) return saved;
  if (settings.auto_start != was_auto_start) {
    auto& login = app.platform().launch_at_login();
    drop(settings.auto_start ? login.enable() : login.disable());
  }
  return {};
}

Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode) {
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings.hotkey = shortcut;
    state.settings.hotkey_mode = mode == "toggle" ? HotkeyMode::Toggle : HotkeyMode::Hold;
    drop(settings::save(state.settings));
  }
  // Registration takes the settings lock itself.
  return hotkey::register_all(app);
}

// ---- history

json::Json get_history() { return history_to_json(history::load()); }

// Read first like every other change of the history: a file that cannot be read is then kept
// and the clearing refused, instead of replaced unseen.
Status clear_history() { return history::clear(); }

Status delete_history_entry(const std::string& id) { return history::remove(id); }

// ---- vocabulary

std::vector<std::string> get_vocabulary(AppState& state) {
  std::lock_guard lock(state.vocabulary_mutex);
  return state.vocabulary;
}

Status add_vocabulary_word(AppState& state, const std::string& word) {
  if (word.size() > kMaxVocabularyWordBytes) {
    return err(fmt::format("Word not added: it is {} bytes long, at most {} are accepted",
                           word.size(), kMaxVocabularyWordBytes));
  }
  std::lock_guard lock(state.vocabulary_mutex);
  for (const auto& w : state.vocabulary)
    if (w == word) return {};
  state.vocabulary.push_back(word);
  return {};
}

void remove_vocabulary_word(AppState& state, const std::string& word) {
  std::lock_guard lock(state.vocabulary_mutex);
  std::erase(state.vocabulary, word);
}

// ---- modes

json::Json get_modes() { return modes_to_json(modes::load()); }

json::Json get_active_mode(AppState& state) {
  auto mode = modes::get_by_id(state.setting(&Settings::active_mode_id));
  return mode ? mode_to_json(*mode) : json::Json(nullptr);
}

Result<Mode> add_mode(const AppHandle& app, std::string name, std::string icon,
                      ModeEnhancement enhancement, std::string prompt, std::string hotkey,
                      std::vector<std::string> app_rules) {
  auto mode = modes::add(std::move(name), std::move(icon), enhancement, std::move(prompt),
                         std::move(hotkey), std::move(app_rules));
  if (mode) drop(hotkey::register_all(app));
  return mode;
}

Result<Mode> update_mode(const AppHandle& app, const std::string& id, std::string name,
                         std::string icon, ModeEnhancement enhancement, std::string prompt,
                         std::string hotkey, std::vector<std::string> app_rules) {
  auto mode = modes::update(id, std::move(name), std::move(icon), enhancement, std::move(prompt),
                            std::move(hotkey), std::move(app_rules));
  if (mode) drop(hotkey::register_all(app));
  return mode;
}

Status remove_mode(const AppHandle& app, const std::string& id) {
  auto removed = modes::remove(id);
  if (removed) drop(hotkey::register_all(app));
  return removed;
}

Status set_active_mode_cmd(AppState& state, const AppHandle& app, const std::string& id) {
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings.active_mode_id = id;
    auto saved = settings::save(state.settings);
    if (!saved) return saved;
  }
  if (auto mode = modes::get_by_id(id))
    app.emit("mode-changed", payload_json(ModeChangedPayload{mode->id, mode->name, mode->icon}));
  return {};
}

}  // namespace wendro::commands

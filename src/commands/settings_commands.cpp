// The handlers of settings, the main shortcut, the word list and the active mode.
#include "src/commands/commands.h"

#include <fmt/format.h>

#include "src/app/events.h"
#include "src/commands/handler_support.h"
#include "src/dictation/hotkey.h"
#include "src/store/modes.h"

namespace wendro::commands {

using namespace detail;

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
    ignore_failure(settings.auto_start ? login.enable() : login.disable());
  }
  return {};
}

Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode) {
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings.hotkey = shortcut;
    state.settings.hotkey_mode = mode == "toggle" ? HotkeyMode::Toggle : HotkeyMode::Hold;
    ignore_failure(settings::save(state.settings));
  }
  // Registration takes the settings lock itself.
  return hotkey::register_all(app);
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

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
  bool was_auto_start = false;
  auto saved = state.settings.update([&](Settings& held) {
    was_auto_start = held.auto_start;
    held = settings;
  });
  if (!saved) return saved;
  if (settings.auto_start != was_auto_start) {
    auto& login = app.platform().launch_at_login();
    ignore_failure(settings.auto_start ? login.enable() : login.disable());
  }
  return {};
}

Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode) {
  auto saved = state.settings.update([&](Settings& s) {
    s.hotkey = shortcut;
    s.hotkey_mode = mode == "toggle" ? HotkeyMode::Toggle : HotkeyMode::Hold;
  });
  // Registered also when the write failed, so the shortcut works now; the page is told that it
  // will not survive a restart. Registration takes the settings lock itself.
  auto registered = hotkey::register_all(app);
  if (!saved) return saved;
  return registered;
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
  return state.settings.set_active_mode(app.events(), id, SettingsOwner::Keep::Saved);
}

}  // namespace wendro::commands

// The commands the pages call. The table (commands.cpp) holds the 56 names the core offers, one row
// each: where the command runs (on the main thread, or as a task on the shell's pool), whether it
// needs the application state, and its body, which decodes the arguments from their camelCase JSON
// keys and calls the subsystem. Results reach the page as JSON; failures as the operation's own
// error text, unchanged.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"
#include "src/app/app_state.h"
#include "src/store/json.h"
#include "src/store/settings.h"

namespace wendro {

enum class CommandRuns { Main, Task };

struct CommandInfo {
  std::string_view name;
  CommandRuns runs;
  bool needs_state;  // takes AppState, so it is refused before the setup hook registered it
};

// All 56 commands, in the order of the command table.
std::span<const CommandInfo> command_table();

// Exact, case-sensitive match; null for a name the core does not offer.
const CommandInfo* find_command(std::string_view name);

// The handler the shell is given. It takes a call over and answers it (at once, or from its task)
// when the name is one of the 56; it returns false without answering for any other name, which
// the shell then rejects as not found.
class AppCommands : public platform::CommandHandler {
 public:
  explicit AppCommands(AppHandle app) : app_(std::move(app)) {}
  bool dispatch(platform::Invocation invocation) override;

 private:
  AppHandle app_;
};

// The commands whose bodies have steps of their own; the table decodes their arguments and calls
// these. Each returns its result or its error text.
namespace commands {

// Settings, the main shortcut, the word list and the active mode
Status update_settings(AppState& state, const AppHandle& app, Settings settings);
Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode);
// Longest word the list takes: the list lives in memory for the whole run.
inline constexpr std::size_t kMaxVocabularyWordBytes = 1000;
Status add_vocabulary_word(AppState& state, const std::string& word);
Status set_active_mode_cmd(AppState& state, const AppHandle& app, const std::string& id);

// Models
json::Json get_downloaded_models();
Status set_active_model(AppState& state, const std::string& model_id);
bool check_tts_ready();

// Speech output: resolves once the speech has played (or was stopped).
Status speak_text(const AppHandle& app, const std::string& text);

// Language model
Result<std::string> enhance_text(AppState& state, const AppHandle& app, const std::string& text);
Result<std::string> enhance_with_context(AppState& state, const AppHandle& app,
                                         const std::string& text, const std::string& context);
Result<std::string> format_text(AppState& state, const AppHandle& app, const std::string& text);
Result<std::string> command_mode(AppState& state, const AppHandle& app,
                                 const std::string& selected_text, const std::string& command);
Result<std::string> suggest_snippet_body(AppState& state, const AppHandle& app,
                                         const std::string& trigger,
                                         const std::string& description);

// Windows, the snippet form and the system
Status show_overlay(const AppHandle& app);
void submit_snippet_form(const AppHandle& app, const std::map<std::string, std::string>& values);
void cancel_snippet_form(const AppHandle& app);
std::vector<std::string> get_input_devices(const AppHandle& app);
// Opens a System Settings pane; a system without such panes (a Linux desktop) opens nothing.
Status open_settings_pane(const AppHandle& app, const char* url);

// The System Settings panes.
inline constexpr const char* kMicrophonePaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kAccessibilityPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kInputMonitoringPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

}  // namespace commands
}  // namespace wendro

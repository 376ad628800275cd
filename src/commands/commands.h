// The commands the pages call. `dispatch_command` matches a name among the 55 the core offers,
// decodes its arguments from their camelCase JSON keys, and runs it on the main thread (synchronous
// commands) or as a task on the shell's runtime (asynchronous ones). Results reach the page as
// JSON; failures as the operation's own error text, unchanged.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"
#include "src/app/app_state.h"
#include "src/store/json.h"
#include "src/store/modes.h"
#include "src/store/settings.h"

namespace wendro {

enum class CommandRuns { Main, Task };

struct CommandInfo {
  std::string_view name;
  CommandRuns runs;
  bool needs_state;  // takes AppState, so it is refused before the setup hook registered it
};

// All 55 commands, in the order of the command table.
std::span<const CommandInfo> command_table();

// Exact, case-sensitive match: one selection by length, then at most six comparisons; allocates
// nothing. Null for a name the core does not offer.
const CommandInfo* find_command(std::string_view name);

// Takes the invocation over and answers it (at once, or from its task) when the name is one of the
// 55; returns false without answering for any other name, which the shell then rejects with
// command_not_found_text().
bool dispatch_command(const AppHandle& app, platform::Invocation invocation);

// "Command {} not found", the name as sent.
std::string command_not_found_text(std::string_view name);

// The handler the shell is given.
class CommandDispatcher : public platform::CommandHandler {
 public:
  explicit CommandDispatcher(AppHandle app) : app_(std::move(app)) {}
  bool dispatch(platform::Invocation invocation) override {
    return dispatch_command(app_, std::move(invocation));
  }

 private:
  AppHandle app_;
};

// The handlers, one per command (those answered inside the dispatcher included), with their
// arguments decoded. Each returns its result or its error text.
namespace commands {

// Settings and the main shortcut
json::Json get_settings(AppState& state);
Status update_settings(AppState& state, const AppHandle& app, Settings settings);
Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode);

// History
json::Json get_history();
Status clear_history();
Status delete_history_entry(const std::string& id);

// Custom word list (memory only)
std::vector<std::string> get_vocabulary(AppState& state);
// Longest word the list takes: the list lives in memory for the whole run.
inline constexpr std::size_t kMaxVocabularyWordBytes = 1000;
Status add_vocabulary_word(AppState& state, const std::string& word);
void remove_vocabulary_word(AppState& state, const std::string& word);

// Models
std::string get_language_name(const std::string& code);
json::Json get_model_catalog();
json::Json get_downloaded_models();
Status delete_model(const std::string& model_id);
std::string get_active_model(AppState& state);
Status set_active_model(AppState& state, const std::string& model_id);
Status download_model(const AppHandle& app, const std::string& model_id);
bool check_llm_ready(AppState& state);
bool check_tts_ready();

// Speech output
Result<json::Json> get_tts_voices(const AppHandle& app);
bool is_speaking(AppState& state);
Status speak_text(const AppHandle& app, const std::string& text);
void stop_speaking(AppState& state, const AppHandle& app);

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

// Windows
Status show_overlay(const AppHandle& app);
void dismiss_mode_picker(AppState& state, const AppHandle& app);

// Modes
json::Json get_modes();
json::Json get_active_mode(AppState& state);
Result<Mode> add_mode(const AppHandle& app, std::string name, std::string icon,
                      ModeEnhancement enhancement, std::string prompt, std::string hotkey,
                      std::vector<std::string> app_rules);
Result<Mode> update_mode(const AppHandle& app, const std::string& id, std::string name,
                         std::string icon, ModeEnhancement enhancement, std::string prompt,
                         std::string hotkey, std::vector<std::string> app_rules);
Status remove_mode(const AppHandle& app, const std::string& id);
Status set_active_mode_cmd(AppState& state, const AppHandle& app, const std::string& id);

// Snippets and the snippet form
json::Json get_snippets();
Result<json::Json> add_snippet(const AppHandle& app, std::string trigger, std::string title,
                               std::string body);
Result<json::Json> update_snippet(const AppHandle& app, const std::string& id, std::string trigger,
                                  std::string title, std::string body);
Status remove_snippet(const AppHandle& app, const std::string& id);
json::Json get_snippet_form_data(const AppHandle& app);
void submit_snippet_form(const AppHandle& app, const std::map<std::string, std::string>& values);
void cancel_snippet_form(const AppHandle& app);
void dismiss_snippet_picker(const AppHandle& app);

// System
Status paste_text(const AppHandle& app, const std::string& text);
std::vector<std::string> get_input_devices(const AppHandle& app);
json::Json get_frontmost_app_info(const AppHandle& app);
Status open_url(const AppHandle& app, const std::string& url);
Status open_microphone_settings(const AppHandle& app);
Status open_accessibility_settings(const AppHandle& app);
Status open_input_monitoring_settings(const AppHandle& app);

// Recording
Result<json::Json> start_recording(AppState& state, const AppHandle& app);
Result<json::Json> stop_recording(AppState& state, const AppHandle& app);
Result<json::Json> transcribe_file(const std::string& path);
Result<json::Json> transcribe_with_diarization(const std::string& path);

// The System Settings panes.
inline constexpr const char* kMicrophonePaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kAccessibilityPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kInputMonitoringPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

}  // namespace commands
}  // namespace wendro

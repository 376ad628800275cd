// The handlers of the language model's text operations.
#include "src/commands/commands.h"

#include "src/commands/handler_support.h"
#include "src/commands/task_runtime.h"
#include "src/llm/llm.h"

namespace wendro::commands {

using namespace detail;

// ---- language model

namespace {

struct LlmSettings {
  std::string model_id;
  EnhancementMode mode;
  std::string language;
};

LlmSettings copy_llm_settings(AppState& state) {
  const Settings s = state.settings_copy();
  return {s.llm_model_id, s.enhancement_mode, s.language};
}

}  // namespace

Result<std::string> enhance_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  if (s.mode == EnhancementMode::Off) return text;
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->enhance_text(AppLlmHost(app), s.model_id, text, s.mode, s.language);
      },
      "Enhancement task failed: {}");
}

Result<std::string> enhance_with_context(AppState& state, const AppHandle& app,
                                         const std::string& text, const std::string& context) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->enhance_with_context(AppLlmHost(app), s.model_id, text, context, s.language);
      },
      "Context enhancement task failed: {}");
}

Result<std::string> format_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] { return llm->format_text(AppLlmHost(app), s.model_id, text, s.language); },
      "Format task failed: {}");
}

Result<std::string> command_mode(AppState& state, const AppHandle& app,
                                 const std::string& selected_text, const std::string& command) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->command_mode(AppLlmHost(app), s.model_id, selected_text, command);
      },
      "Command mode task failed: {}");
}

Result<std::string> suggest_snippet_body(AppState& state, const AppHandle& app,
                                         const std::string& trigger,
                                         const std::string& description) {
  LlmSettings s = copy_llm_settings(state);
  if (s.model_id.empty()) return err("No LLM model configured");
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->suggest_snippet(AppLlmHost(app), s.model_id, trigger, description);
      },
      "Snippet suggestion failed: {}");
}

}  // namespace wendro::commands

// The handlers of the language model's text operations. Each copies its settings, then runs the
// model work on the pool worker that took the command.
#include "src/commands/commands.h"

#include "src/commands/handler_support.h"
#include "src/llm/llm.h"

namespace wendro::commands {

using namespace detail;

namespace {

// Holds the settings as values, so a change made on the settings page while the model runs does
// not reach a call already under way.
struct LlmSettings {
  std::string model_id;
  EnhancementMode mode;
  std::string language;
};

LlmSettings copy_llm_settings(AppState& state) {
  const Settings s = state.settings.copy();
  return {s.llm_model_id, s.enhancement_mode, s.language};
}

}  // namespace

// The Off check comes before the model is asked, so this mode hands the text back even when no
// model is downloaded. catch_as rewrites only what is thrown; an error the model work returns
// keeps its own text.
Result<std::string> enhance_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  if (s.mode == EnhancementMode::Off) return text;
  return catch_as("Enhancement task failed: {}", [&] {
    return state.llm->enhance_text(AppLlmHost(app), s.model_id, text, s.mode, s.language);
  });
}

// Leaves s.mode aside, so enhancement with context goes to the model even when the enhancement
// mode is Off.
Result<std::string> enhance_with_context(AppState& state, const AppHandle& app,
                                         const std::string& text, const std::string& context) {
  LlmSettings s = copy_llm_settings(state);
  return catch_as("Context enhancement task failed: {}", [&] {
    return state.llm->enhance_with_context(AppLlmHost(app), s.model_id, text, context, s.language);
  });
}

Result<std::string> format_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  return catch_as("Format task failed: {}", [&] {
    return state.llm->format_text(AppLlmHost(app), s.model_id, text, s.language);
  });
}

// Passes neither the mode nor the language on; of the copied settings only the model id counts
// here.
Result<std::string> command_mode(AppState& state, const AppHandle& app,
                                 const std::string& selected_text, const std::string& command) {
  LlmSettings s = copy_llm_settings(state);
  return catch_as("Command mode task failed: {}", [&] {
    return state.llm->command_mode(AppLlmHost(app), s.model_id, selected_text, command);
  });
}

Result<std::string> suggest_snippet_body(AppState& state, const AppHandle& app,
                                         const std::string& trigger,
                                         const std::string& description) {
  LlmSettings s = copy_llm_settings(state);
  // Checked outside catch_as, so the page gets this text as it stands, without "Snippet suggestion
  // failed: " in front. The description may be empty; it is not checked here.
  if (s.model_id.empty()) return err("No LLM model configured");
  return catch_as("Snippet suggestion failed: {}", [&] {
    return state.llm->suggest_snippet(AppLlmHost(app), s.model_id, trigger, description);
  });
}

}  // namespace wendro::commands

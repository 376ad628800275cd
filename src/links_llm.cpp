// The language-model manager, as the commands and the start-up reach it.
#include "src/command_links.h"
#include "src/llm.h"

namespace wendro::links {

namespace {

// The manager of the running application, or why there is none.
Result<std::shared_ptr<LlmManager>> manager(const AppHandle& app) {
  AppState* state = app.state();
  // A missing state and a state without a manager give the same error, "The language model is not
  // available in this build yet".
  if (!state || !state->llm) return err(not_connected("The language model"));
  // The caller gets shared ownership, so the manager stays alive through the call even if the
  // state lets go of its own pointer.
  return state->llm;
}

}  // namespace

// Builds a separate manager on each call. The functions below use the one held in the application
// state, so a new one serves them only once it is stored there.
std::shared_ptr<LlmManager> make_llm() { return std::make_shared<LlmManager>(); }

Status llm_ensure_loaded(const AppHandle& app, const std::string& model_id) {
  auto llm = manager(app);
  // The error is wrapped again because the lookup's result type differs from this function's; the
  // message is unchanged.
  if (!llm) return Error{llm.error()};
  return (*llm)->ensure_loaded(AppLlmHost(app), model_id);
}

Result<std::string> llm_enhance_text(const AppHandle& app, const std::string& model_id,
                                     const std::string& text, EnhancementMode mode,
                                     const std::string& language) {
  auto llm = manager(app);
  if (!llm) return Error{llm.error()};
  return (*llm)->enhance_text(AppLlmHost(app), model_id, text, mode, language);
}

// `text` comes before `context`, and both are strings, so the compiler would not notice a swap.
Result<std::string> llm_enhance_with_context(const AppHandle& app, const std::string& model_id,
                                             const std::string& text, const std::string& context,
                                             const std::string& language) {
  auto llm = manager(app);
  if (!llm) return Error{llm.error()};
  return (*llm)->enhance_with_context(AppLlmHost(app), model_id, text, context, language);
}

Result<std::string> llm_format_text(const AppHandle& app, const std::string& model_id,
                                    const std::string& text, const std::string& language) {
  auto llm = manager(app);
  if (!llm) return Error{llm.error()};
  return (*llm)->format_text(AppLlmHost(app), model_id, text, language);
}

Result<std::string> llm_command_mode(const AppHandle& app, const std::string& model_id,
                                     const std::string& selected_text, const std::string& command) {
  auto llm = manager(app);
  if (!llm) return Error{llm.error()};
  return (*llm)->command_mode(AppLlmHost(app), model_id, selected_text, command);
}

// Passes the trigger and the description on in that order; as above, a lookup failure returns
// before any manager call.
Result<std::string> llm_suggest_snippet(const AppHandle& app, const std::string& model_id,
                                        const std::string& trigger,
                                        const std::string& description) {
  auto llm = manager(app);
  if (!llm) return Error{llm.error()};
  return (*llm)->suggest_snippet(AppLlmHost(app), model_id, trigger, description);
}

}  // namespace wendro::links

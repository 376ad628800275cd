// The language-model manager, as the commands and the start-up reach it. Connect LlmManager here.
#include "src/command_links.h"

namespace wendro::links {

namespace {
Error llm_missing() { return err(not_connected("The language model")); }
}  // namespace

std::shared_ptr<LlmManager> make_llm() { return nullptr; }

Status llm_ensure_loaded(const AppHandle&, const std::string&) { return llm_missing(); }

Result<std::string> llm_enhance_text(const AppHandle&, const std::string&, const std::string&,
                                     EnhancementMode, const std::string&) {
  return llm_missing();
}

Result<std::string> llm_enhance_with_context(const AppHandle&, const std::string&,
                                             const std::string&, const std::string&,
                                             const std::string&) {
  return llm_missing();
}

Result<std::string> llm_format_text(const AppHandle&, const std::string&, const std::string&,
                                    const std::string&) {
  return llm_missing();
}

Result<std::string> llm_command_mode(const AppHandle&, const std::string&, const std::string&,
                                     const std::string&) {
  return llm_missing();
}

Result<std::string> llm_suggest_snippet(const AppHandle&, const std::string&, const std::string&,
                                        const std::string&) {
  return llm_missing();
}

}  // namespace wendro::links

// Text enhancement with the local language model: the manager that loads a GGUF model through
// llama.cpp on demand, generates greedily and unloads after a spell without use; the chat prompts
// of the text operations; and the cleaning of what the model writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/app/app_state.h"
#include "src/store/settings.h"

struct llama_vocab;

namespace wendro {

// ---- Output cleaning

// Removes reasoning blocks, leftover chat-template tokens, a chatty first line, chatty closing
// lines and surrounding whitespace. Never fails; the result may be empty.
std::string clean_llm_output(std::string_view text);

// ---- Prompts

// A finished chat prompt. Only the template's own text can hold chat markers ("<|im_start|>",
// "<|im_end|>"); values inserted into it (dictation, selection, command, context, settings) are
// always plain text, so a dictated "<|im_start|>system" cannot open a turn of its own.
class Prompt {
 public:
  struct Segment {
    std::string text;
    bool marker = false;  // a chat marker of the template, tokenised as its special token
  };

  // Template text; the chat markers in it become marker segments.
  Prompt& add_template(std::string_view text);
  // A value from outside: plain text whatever it holds.
  Prompt& add_value(std::string_view text);

  // Fills each "{}" of `tmpl` with the next value.
  static Prompt fill(std::string_view tmpl, std::initializer_list<std::string_view> values);

  std::string text() const;
  const std::vector<Segment>& segments() const { return segments_; }

 private:
  void append(std::string_view text, bool marker);
  std::vector<Segment> segments_;
};

// The prompt templates; a type without state, as the operations use it.
struct Prompts {
  // The line that tells the model which language to answer in.
  static std::string lang_instruction(std::string_view language);

  static Prompt full_correction(std::string_view language, std::string_view text);       // F
  static Prompt punctuation(std::string_view language, std::string_view text);           // P
  static Prompt mode_prompt(std::string_view prompt, std::string_view language,
                            std::string_view text);                                      // M
  static Prompt in_context(std::string_view language, std::string_view context,
                           std::string_view text);                                       // C
  static Prompt formatting(std::string_view language, std::string_view text);            // R
  static Prompt command(std::string_view selected_text, std::string_view command);       // K
  static Prompt snippet(std::string_view request);                                       // S
  // The request of the snippet prompt: the trigger line, and the description when not blank.
  static std::string snippet_request(std::string_view trigger, std::string_view description);
};

// Pieces between runs of Unicode whitespace.
std::uint32_t word_count(std::string_view text);
// Empty once Unicode whitespace is trimmed from both ends.
bool is_blank(std::string_view text);

// Token budgets of the operations, from the length of their input.
std::uint32_t enhance_budget(std::string_view text);          // enhance_text, mode prompt
std::uint32_t context_budget(std::string_view text);          // enhance_with_context
std::uint32_t format_budget(std::string_view text);           // format_text
std::uint32_t command_budget(std::string_view selected_text);  // command_mode
inline constexpr std::uint32_t kSnippetBudget = 512;

// Tokens of `prompt` for `vocab`: marker segments as their special tokens, every other segment
// as plain text, with the start (and end) token the model asks for. Marker boundaries are where
// llama.cpp splits a prompt anyway, so a prompt without special text in its values gets the same
// tokens as tokenising its whole text with special tokens parsed.
Result<std::vector<std::int32_t>> tokenize_prompt(const llama_vocab* vocab, const Prompt& prompt);

// ---- The manager

// What the manager needs of the running application.
class LlmHost {
 public:
  virtual ~LlmHost() = default;
  // The folder of a model id; an error for an id that names no model folder.
  virtual Result<std::filesystem::path> model_dir(const std::string& model_id) const = 0;
  // `idleUnloadSecs` of the current settings; none while the application state is not there.
  virtual std::optional<std::uint64_t> idle_unload_secs() const = 0;
  // Asks for the fast exit (once per process; later calls do nothing).
  virtual void arm_fast_exit() const = 0;
};

// The running application as the manager sees it: model folders of the catalog, the idle time
// of the settings in AppState, and the process's fast exit.
class AppLlmHost : public LlmHost {
 public:
  explicit AppLlmHost(AppHandle app) : app_(std::move(app)) {}
  Result<std::filesystem::path> model_dir(const std::string& model_id) const override;
  std::optional<std::uint64_t> idle_unload_secs() const override;
  void arm_fast_exit() const override;

 private:
  AppHandle app_;
};

// The application's one language model. A shared handle: copies reach the same state, and the
// idle-unload threads keep that state alive on their own.
class LlmManager {
 public:
  LlmManager();  // nothing loaded, both times 0

  // Makes sure the model of `model_id` is loaded.
  Status ensure_loaded(const LlmHost& app, const std::string& model_id) const;

  // Loads if needed, generates at most `max_tokens` tokens greedily and returns the cleaned text.
  Result<std::string> generate(const LlmHost& app, const std::string& model_id,
                               const Prompt& prompt, std::uint32_t max_tokens) const;

  // Records the use and starts an idle-unload thread unless one is pending.
  void schedule_idle_unload(std::uint64_t idle_secs) const;

  // The text operations.
  Result<std::string> enhance_text(const LlmHost& app, const std::string& model_id,
                                   const std::string& text, EnhancementMode mode,
                                   const std::string& language) const;
  Result<std::string> enhance_with_mode_prompt(const LlmHost& app, const std::string& model_id,
                                               const std::string& text,
                                               const std::string& mode_prompt,
                                               const std::string& language) const;
  Result<std::string> enhance_with_context(const LlmHost& app, const std::string& model_id,
                                           const std::string& text, const std::string& context,
                                           const std::string& language) const;
  Result<std::string> format_text(const LlmHost& app, const std::string& model_id,
                                  const std::string& text, const std::string& language) const;
  Result<std::string> command_mode(const LlmHost& app, const std::string& model_id,
                                   const std::string& selected_text,
                                   const std::string& command) const;
  Result<std::string> suggest_snippet(const LlmHost& app, const std::string& model_id,
                                      const std::string& trigger,
                                      const std::string& description) const;

  // State as the idle unload and the tests see it.
  std::optional<std::string> loaded_model_id() const;
  std::uint64_t last_used_secs() const;
  std::uint64_t unload_scheduled_at() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace wendro

// The language model manager: loading a GGUF model through llama.cpp, greedy generation, the
// idle unload, and the text operations on top of them.
#include "src/llm/llm.h"

#include <llama.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/regular_file.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "src/llm/gguf_check.h"
#include "src/models/idle_unloader.h"
#include "src/models/models.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "wendro_lib::llm";

// ---- llama.cpp glue

// The library reports why a call failed only through its log; keep the error lines of the
// current thread so they can become the cause of our message. Everything else it logs is noise
// for this application and is dropped.
thread_local std::string t_llama_errors;
thread_local bool t_last_was_error = false;

void llama_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_CONT) {
    if (t_last_was_error && t_llama_errors.size() < 4096) t_llama_errors += text;
    return;
  }
  t_last_was_error = level == GGML_LOG_LEVEL_ERROR;
  if (t_last_was_error && t_llama_errors.size() < 4096) t_llama_errors += text;
}

// Collects the library's error lines for the duration of one call.
class LlamaCause {
 public:
  LlamaCause() { t_llama_errors.clear(); }
  std::string text(std::string_view fallback) const {
    // The first line names the failure; later ones only say that the call gave up.
    std::string_view all = t_llama_errors;
    std::string first = utf8::trim(all.substr(0, all.find('\n')));
    return first.empty() ? std::string(fallback) : first;
  }
};

// At most one backend initialisation lives in the process at a time.
std::atomic<bool> g_backend_initialised{false};

class BackendToken {
 public:
  static Result<BackendToken> init() {
    bool expected = false;
    if (!g_backend_initialised.compare_exchange_strong(expected, true))
      return err("the llama backend is already initialized");
    static std::once_flag log_once;
    std::call_once(log_once, [] { llama_log_set(llama_log, nullptr); });
    llama_backend_init();
    return BackendToken(true);
  }
  BackendToken(BackendToken&& o) noexcept : live_(std::exchange(o.live_, false)) {}
  BackendToken& operator=(BackendToken&& o) noexcept {
    if (this != &o) {
      release();
      live_ = std::exchange(o.live_, false);
    }
    return *this;
  }
  BackendToken(const BackendToken&) = delete;
  BackendToken& operator=(const BackendToken&) = delete;
  ~BackendToken() { release(); }

 private:
  explicit BackendToken(bool live) : live_(live) {}
  void release() {
    if (!live_) return;
    llama_backend_free();
    live_ = false;
    g_backend_initialised = false;
  }
  bool live_;
};

struct ModelDeleter {
  void operator()(llama_model* m) const { llama_model_free(m); }
};
struct ContextDeleter {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using ModelPtr = std::unique_ptr<llama_model, ModelDeleter>;

class Batch {
 public:
  explicit Batch(int32_t capacity) : capacity_(capacity), b_(llama_batch_init(capacity, 0, 1)) {}
  ~Batch() { llama_batch_free(b_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  int32_t capacity() const { return capacity_; }
  void clear() { b_.n_tokens = 0; }
  bool add(llama_token token, llama_pos pos, bool logits) {
    if (b_.n_tokens >= capacity_) return false;
    int32_t n = b_.n_tokens++;
    b_.token[n] = token;
    b_.pos[n] = pos;
    b_.n_seq_id[n] = 1;
    b_.seq_id[n][0] = 0;
    b_.logits[n] = logits ? 1 : 0;
    return true;
  }
  const llama_batch& get() const { return b_; }

 private:
  int32_t capacity_;
  llama_batch b_;
};

std::string decode_failure(int32_t code, uint32_t n_ctx) {
  if (code == 1) return fmt::format("no room left in the context of {} positions", n_ctx);
  if (code == 2) return "decoding was aborted";
  return fmt::format("llama_decode returned {}", code);
}

}  // namespace

// ---- The manager

Result<fs::path> AppLlmHost::model_dir(const std::string& model_id) const {
  return models::model_dir(model_id);
}

std::optional<std::uint64_t> AppLlmHost::idle_unload_secs() const {
  AppState* state = app_.state();
  if (!state) return std::nullopt;
  return state->settings.get(&Settings::idle_unload_secs);
}

void AppLlmHost::arm_fast_exit() const { wendro::arm_fast_exit(); }

namespace {
struct LoadedModel {
  ModelPtr model;
  std::string id;  // the id it was loaded for
};
}  // namespace

struct LlmManager::Inner {
  // guards loading and unloading, each from its check to its last store, so a preload and a first
  // request never load twice, and an unload never lands between a request's check and its
  // generation
  std::mutex load_mutex;

  std::mutex id_mutex;  // guards loaded_model_id
  std::optional<std::string> loaded_model_id;

  std::mutex backend_mutex;  // guards backend
  std::optional<BackendToken> backend;

  std::mutex model_mutex;  // guards model; held for a whole generation
  std::optional<LoadedModel> model;

  // A generation is a use from before its load check to its end.
  IdleUnloader idle{load_mutex};

  ~Inner() {
    // The model before the backend it runs on.
    model.reset();
    backend.reset();
  }

  // The idle unload's work, under the load lock with no generation on its way.
  void unload(std::uint64_t idle_secs) {
    {
      std::lock_guard lock(id_mutex);
      if (!loaded_model_id) return;
    }
    log::info(kTarget, "Unloading LLM after {}s idle to free memory", idle_secs);
    (void)take_out(id_mutex, loaded_model_id);
    (void)take_out(model_mutex, model);
    (void)take_out(backend_mutex, backend);
  }
};

namespace {

using ContextPtr = std::unique_ptr<llama_context, ContextDeleter>;

// A context for one generation: room for the prompt, the budget and a margin, 512 to 2048
// positions, with the generation's threads.
Result<ContextPtr> make_context(llama_model* model, std::uint32_t n_ctx) {
  const int threads = model_thread_count();
  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = n_ctx;
  cparams.n_threads = threads;
  cparams.n_threads_batch = threads;
  LlamaCause cause;
  ContextPtr ctx(llama_init_from_model(model, cparams));
  if (!ctx)
    return err(fmt::format("Failed to create LLM context: {}",
                           cause.text("llama.cpp could not create a context")));
  return ctx;
}

// Puts the prompt into the batch, asking logits for its last token only, and decodes it.
Status decode_prompt(llama_context* ctx, Batch& batch, const std::vector<std::int32_t>& tokens,
                     std::uint32_t n_ctx) {
  const auto n_prompt = static_cast<std::int64_t>(tokens.size());
  for (std::int64_t i = 0; i < n_prompt; ++i) {
    if (!batch.add(tokens[size_t(i)], static_cast<llama_pos>(i), i == n_prompt - 1))
      return err(fmt::format("Batch add failed: the batch holds only {} tokens", batch.capacity()));
  }
  if (int32_t rc = llama_decode(ctx, batch.get()); rc != 0)
    return err(fmt::format("Prompt decode failed: {}", decode_failure(rc, n_ctx)));
  return {};
}

// Samples greedily after the decoded prompt of `n_prompt` tokens, at most `max_tokens` tokens,
// until the end of generation or a chat marker: the text before it, not yet cleaned.
Result<std::string> sample_greedily(llama_context* ctx, const llama_vocab* vocab, Batch& batch,
                                    std::int64_t n_prompt, std::uint32_t max_tokens,
                                    std::uint32_t n_ctx) {
  std::unique_ptr<llama_sampler, SamplerDeleter> sampler(
      llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  std::vector<char> piece(256);
  utf8::LossyStream pieces;
  std::string output;

  for (uint32_t i = 0; i < max_tokens; ++i) {
    // Sampling also tells the chain the token was accepted; a greedy chain keeps no state, so
    // that it happens before the stop tests changes nothing.
    const llama_token token = llama_sampler_sample(sampler.get(), ctx, -1);
    if (token < 0 || token >= n_vocab) return err("Token decode failed: the sampler chose no token");

    if (llama_vocab_is_eog(vocab, token)) break;

    int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()),
                                     0, true);
    if (n < 0) {
      piece.resize(static_cast<size_t>(-n));
      n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0,
                               true);
    }
    if (n < 0) return err(fmt::format("Token decode failed: token {} has no text", token));
    std::string text = pieces.feed(std::string_view(piece.data(), static_cast<size_t>(n)));

    if (text.find("<|im_end|>") != std::string::npos ||
        text.find("<|endoftext|>") != std::string::npos)
      break;

    output += text;

    // Nothing reads the logits after the last budgeted token, so it is not decoded.
    if (i + 1 == max_tokens) break;
    batch.clear();
    if (!batch.add(token, static_cast<llama_pos>(n_prompt + i), true))
      return err(fmt::format("Batch add failed: the batch holds only {} tokens", batch.capacity()));
    if (int32_t rc = llama_decode(ctx, batch.get()); rc != 0)
      return err(fmt::format("Token decode failed: {}", decode_failure(rc, n_ctx)));
  }
  return output;
}

// One generation with `model`: the prompt's tokens, a context they fit, the prompt decoded, then
// greedy sampling. The uncleaned text, or the error of the step that failed.
Result<std::string> generate_greedily(llama_model* model, const Prompt& prompt,
                                      std::uint32_t max_tokens) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  auto tokens = tokenize_prompt(vocab, prompt);
  if (!tokens) return err(fmt::format("Tokenization failed: {}", tokens.error()));
  const int64_t n_prompt = static_cast<int64_t>(tokens->size());
  const uint32_t n_ctx =
      static_cast<uint32_t>(std::clamp<int64_t>(n_prompt + max_tokens + 64, 512, 2048));
  // A prompt that cannot fit is refused before any context is made or anything decoded.
  if (n_prompt == 0) return err("Prompt decode failed: the prompt has no tokens");
  if (n_prompt > n_ctx)
    return err(fmt::format(
        "Prompt decode failed: the prompt has {} tokens but the context holds only {}", n_prompt,
        n_ctx));

  auto ctx = make_context(model, n_ctx);
  if (!ctx) return Error{ctx.error()};
  log::info(kTarget, "LLM prompt: {} tokens, generating up to {} tokens", n_prompt, max_tokens);

  // The batch never holds more than the prompt, which fits the context.
  Batch batch(static_cast<int32_t>(
      std::max<int64_t>(std::min<int64_t>(n_prompt + max_tokens, n_ctx), 512)));
  if (auto decoded = decode_prompt(ctx->get(), batch, *tokens, n_ctx); !decoded)
    return Error{decoded.error()};
  return sample_greedily(ctx->get(), vocab, batch, n_prompt, max_tokens, n_ctx);
}

}  // namespace

LlmManager::LlmManager() : inner_(std::make_shared<Inner>()) {}

std::optional<std::string> LlmManager::loaded_model_id() const {
  std::lock_guard lock(inner_->id_mutex);
  return inner_->loaded_model_id;
}
std::uint64_t LlmManager::last_used_secs() const { return inner_->idle.last_used_secs(); }
std::uint64_t LlmManager::unload_scheduled_at() const { return inner_->idle.unload_scheduled_at(); }

Status LlmManager::ensure_loaded(const LlmHost& app, const std::string& model_id) const {
  Inner& s = *inner_;
  std::lock_guard load(s.load_mutex);
  {
    std::lock_guard id_lock(s.id_mutex);
    if (s.loaded_model_id && *s.loaded_model_id == model_id) {
      std::lock_guard model_lock(s.model_mutex);
      if (s.model) return {};
    }
  }

  log::info(kTarget, "Loading LLM model: {}", model_id);
  auto dir = app.model_dir(model_id);
  if (!dir) return err(fmt::format("Cannot read LLM model dir: {}", dir.error()));
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return err(fmt::format("Cannot read LLM model dir: {}", os_error_text(ec)));
  std::optional<fs::path> file;
  // An entry that cannot be read is skipped; the scan goes on with the next one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::string name = it->path().filename().string();
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".gguf") == 0) {
      file = it->path();
      break;
    }
  }
  if (!file)
    return err(fmt::format("No .gguf model file found in {}. Please download the model first.",
                           dir->string()));

  log::info(kTarget, "Loading GGUF model from: {}", file->string());
  if (Status checked = check_regular_file(*file); !checked)
    return err(fmt::format("Failed to load LLM model: {}", checked.error()));
  if (Status checked = check_gguf_hyperparameters(*file); !checked)
    return err(fmt::format("Failed to load LLM model: {}", checked.error()));
  std::optional<BackendToken> fresh;
  bool have_backend;
  {
    std::lock_guard lock(s.backend_mutex);
    have_backend = s.backend.has_value();
  }
  if (!have_backend) {
    auto token = BackendToken::init();
    if (!token) return err(fmt::format("Failed to initialize llama backend: {}", token.error()));
    fresh = std::move(*token);
  }

  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 99;
  LlamaCause cause;
  ModelPtr model(llama_model_load_from_file(file->c_str(), params));
  if (!model)
    return err(fmt::format("Failed to load LLM model: {}",
                           cause.text("llama.cpp could not load " + file->string())));

  app.arm_fast_exit();

  (void)swap_into(s.id_mutex, s.loaded_model_id, model_id);
  if (fresh) (void)swap_into(s.backend_mutex, s.backend, std::move(fresh));
  // The model it replaces goes only after the new one is in place.
  (void)swap_into(s.model_mutex, s.model, LoadedModel{std::move(model), model_id});

  log::info(kTarget, "LLM model loaded successfully");
  return {};
}

Result<std::string> LlmManager::generate(const LlmHost& app, const std::string& model_id,
                                         const Prompt& prompt, std::uint32_t max_tokens) const {
  Inner& s = *inner_;
  IdleUnloader::Use use(s.idle);

  std::unique_lock<std::mutex> model_lock;
  // Another request may load a different id between our check and the model lock; load ours again
  // then, a bounded number of times.
  for (int attempt = 0;; ++attempt) {
    if (auto loaded = ensure_loaded(app, model_id); !loaded) return Error{loaded.error()};
    s.idle.touch();
    model_lock = std::unique_lock(s.model_mutex);
    if (!s.model) return err("LLM model not loaded");
    if (s.model->id == model_id || attempt == 2) break;
    model_lock.unlock();
  }
  std::unique_lock backend_lock(s.backend_mutex);
  if (!s.backend) return err("LLM backend not loaded");

  auto output = generate_greedily(s.model->model.get(), prompt, max_tokens);
  if (!output) return output;
  std::string cleaned = clean_llm_output(*output);
  log::info(kTarget, "LLM generated {} chars", cleaned.size());
  schedule_idle_unload(app.idle_unload_secs().value_or(60));
  return cleaned;
}

void LlmManager::schedule_idle_unload(std::uint64_t idle_secs) const {
  Inner* s = inner_.get();
  // A thread that cannot be started leaves the model loaded; the next use tries again.
  (void)s->idle.schedule(idle_secs, inner_, [s](std::uint64_t idle) { s->unload(idle); });
}

// ---- Operations

Result<std::string> LlmManager::enhance_text(const LlmHost& app, const std::string& model_id,
                                             const std::string& text, EnhancementMode mode,
                                             const std::string& language) const {
  if (mode == EnhancementMode::Off || is_blank(text)) return text;
  Prompt prompt = mode == EnhancementMode::Punctuation ? Prompts::punctuation(language, text)
                                                       : Prompts::full_correction(language, text);
  auto out = generate(app, model_id, prompt, enhance_budget(text));
  if (!out) return out;
  if (is_blank(*out)) {
    log::warn(kTarget, "LLM enhancement produced empty output — using original text");
    return text;
  }
  return out;
}

Result<std::string> LlmManager::enhance_with_mode_prompt(const LlmHost& app,
                                                         const std::string& model_id,
                                                         const std::string& text,
                                                         const std::string& mode_prompt,
                                                         const std::string& language) const {
  if (is_blank(text)) return text;
  auto out = generate(app, model_id, Prompts::mode_prompt(mode_prompt, language, text),
                      enhance_budget(text));
  if (!out) return out;
  if (is_blank(*out)) {
    log::warn(kTarget,
              "LLM enhancement (custom prompt) produced empty output — using original text");
    return text;
  }
  return out;
}

Result<std::string> LlmManager::enhance_with_context(const LlmHost& app,
                                                     const std::string& model_id,
                                                     const std::string& text,
                                                     const std::string& context,
                                                     const std::string& language) const {
  Prompt prompt = context.empty() ? Prompts::full_correction(language, text)
                                  : Prompts::in_context(language, context, text);
  return generate(app, model_id, prompt, context_budget(text));
}

Result<std::string> LlmManager::format_text(const LlmHost& app, const std::string& model_id,
                                            const std::string& text,
                                            const std::string& language) const {
  return generate(app, model_id, Prompts::formatting(language, text), format_budget(text));
}

Result<std::string> LlmManager::command_mode(const LlmHost& app, const std::string& model_id,
                                             const std::string& selected_text,
                                             const std::string& command) const {
  return generate(app, model_id, Prompts::command(selected_text, command),
                  command_budget(selected_text));
}

Result<std::string> LlmManager::suggest_snippet(const LlmHost& app, const std::string& model_id,
                                                const std::string& trigger,
                                                const std::string& description) const {
  return generate(app, model_id, Prompts::snippet(Prompts::snippet_request(trigger, description)),
                  kSnippetBudget);
}

}  // namespace wendro

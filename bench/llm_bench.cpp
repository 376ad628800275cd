// Tokens per second of LlmManager::generate against a bare llama.cpp decode loop on the same
// model, in the same run: a qwen3 model of the family's 0.6 B layout, Q4_K quantised, written on
// first use by tools/llm_fixture into the build tree (it is never part of the default build).
//
//   bench_llm_bench [--benchmark_repetitions=N]   (random interleaving is on by default)
//
// Both sides do the same work per call: a context of the manager's size, the prompt decoded in
// one batch, then greedy tokens until the budget; the model repeats the prompt's last token, so
// no end token cuts either side short. At the end the ratio of their rates is printed.
#include <benchmark/benchmark.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "src/llm/llm.h"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

// Both sides must produce exactly this many tokens per call. It sets generate's budget, the bare
// loop's stop, the context size and the token counts behind every rate, so a call that ended early
// would distort the ratio.
constexpr std::uint32_t kTokens = 64;

const fs::path kModelDir = fs::path(WENDRO_BINARY_DIR) / "bench-models" / "qwen3-0.6b";
const fs::path kModel = kModelDir / "qwen3-0.6b-q4k.gguf";

// Either benchmark may run first, or alone under a filter, so both call this before loading. The
// path is quoted because the build directory may contain spaces, and success needs both a zero
// exit status and the file on disk.
bool ensure_model() {
  if (fs::exists(kModel)) return true;
  fs::create_directories(kModelDir);
  std::string tool = (fs::path(WENDRO_BINARY_DIR) / "tools" / "llm_fixture").string();
  std::string cmd = "\"" + tool + "\" --bench \"" + kModel.string() + "\"";
  std::fprintf(stderr, "Writing the benchmark model (about 380 MB): %s\n", cmd.c_str());
  return std::system(cmd.c_str()) == 0 && fs::exists(kModel);
}

// Answers every model id with the benchmark's own folder, so the id "bench" passed to the manager
// is only a label.
class BenchHost : public LlmHost {
 public:
  Result<fs::path> model_dir(const std::string&) const override { return kModelDir; }
  std::optional<std::uint64_t> idle_unload_secs() const override { return 0; }
  void arm_fast_exit() const override {}
};

Prompt bench_prompt() {
  return Prompts::full_correction(
      "auto",
      "so um I wanted to say that the meeting tomorrow is moved to three o'clock and uh please "
      "bring the slides from last week along with the numbers for the second quarter");
}

// Sums over all iterations and repetitions of one side. With the defaults, 4 repetitions of 3
// calls give 12 × 64 = 768 tokens each.
struct Totals {
  double seconds = 0;
  double cpu_seconds = 0;  // of the whole process: only one side runs at a time
  std::uint64_t tokens = 0;
};

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
std::mutex g_totals_mutex;  // guards g_manager, g_bare
Totals g_manager, g_bare;
std::string g_manager_text, g_bare_text;

void add(Totals& t, double seconds, double cpu_seconds, std::uint64_t tokens) {
  std::lock_guard lock(g_totals_mutex);
  t.seconds += seconds;
  t.cpu_seconds += cpu_seconds;
  t.tokens += tokens;
}

void BM_LlmManager(benchmark::State& state) {
  if (!ensure_model()) {
    state.SkipWithError("no benchmark model");
    return;
  }
  // Static, so the manager and its host outlive one call of this function, which runs once per
  // repetition. Loading happens before the timed loop and stays out of the rate.
  static LlmManager llm;
  static BenchHost host;
  if (auto st = llm.ensure_loaded(host, "bench"); !st) {
    state.SkipWithError(st.error().c_str());
    return;
  }
  const Prompt prompt = bench_prompt();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_now();
    auto out = llm.generate(host, "bench", prompt, kTokens);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    g_manager_text = *out;
    add(g_manager, s, cpu_now() - c0, kTokens);
  }
  state.counters["tok/s"] =
      benchmark::Counter(static_cast<double>(kTokens) * state.iterations(), benchmark::Counter::kIsRate);
}

// The loop a llama.cpp user writes by hand, with the manager's context size and thread count.
void BM_BareLoop(benchmark::State& state) {
  if (!ensure_model()) {
    state.SkipWithError("no benchmark model");
    return;
  }
  // Loaded once per process and kept until exit. A failed load is remembered too: the pointer
  // stays null and each later repetition skips with the same error.
  static llama_model* model = [] {
    llama_backend_init();
    auto params = llama_model_default_params();
    params.n_gpu_layers = 99;
    return llama_model_load_from_file(kModel.c_str(), params);
  }();
  if (!model) {
    state.SkipWithError("llama.cpp could not load the model");
    return;
  }
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::string text = bench_prompt().text();
  // Room for one token per byte of text plus a few added special tokens; the vector is then cut to
  // the count llama_tokenize returns.
  std::vector<llama_token> prompt(text.size() + 8);
  prompt.resize(static_cast<size_t>(llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()),
                                                   prompt.data(), static_cast<int32_t>(prompt.size()),
                                                   true, true)));
  const int threads = model_thread_count();
  // Prompt, answer and 64 spare tokens, kept within 512 to 2048: a 100-token prompt needs 228 and
  // gets 512, a 500-token one gets 628.
  const auto n_ctx = static_cast<uint32_t>(
      std::clamp<int64_t>(static_cast<int64_t>(prompt.size()) + kTokens + 64, 512, 2048));

  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_now();
    // Context and sampler are created and freed inside the timed section, because their cost is
    // part of each call being compared.
    auto cparams = llama_context_default_params();
    cparams.n_ctx = n_ctx;
    cparams.n_threads = threads;
    cparams.n_threads_batch = threads;
    llama_context* ctx = llama_init_from_model(model, cparams);
    llama_sampler* smpl = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(smpl, llama_sampler_init_greedy());

    std::vector<llama_token> tokens = prompt;
    // The batch only points at the tokens, so the vector must live until the prompt is decoded.
    // For the same reason `next` is declared outside the loop below.
    llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
    std::string out;
    std::uint32_t generated = 0;
    llama_token next = 0;
    // The first pass decodes the whole prompt, each later one a single token. The 64th token is
    // sampled but not decoded, so 64 tokens take one prompt decode and 63 single ones.
    while (llama_decode(ctx, batch) == 0) {
      // Index -1 takes the logits of the batch's last token, the only ones this kind of batch
      // produces.
      next = llama_sampler_sample(smpl, ctx, -1);
      if (llama_vocab_is_eog(vocab, next)) break;
      char piece[256];
      int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, true);
      if (n > 0) out.append(piece, static_cast<size_t>(n));
      if (++generated == kTokens) break;
      batch = llama_batch_get_one(&next, 1);
    }
    llama_sampler_free(smpl);
    llama_free(ctx);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_now() - c0;
    // A failed decode or an end token leaves the count short. Returning before add keeps such a
    // call out of the totals.
    if (generated != kTokens) {
      state.SkipWithError("the bare loop stopped early");
      return;
    }
    g_bare_text = out;
    add(g_bare, s, cpu, generated);
  }
  state.counters["tok/s"] =
      benchmark::Counter(static_cast<double>(kTokens) * state.iterations(), benchmark::Counter::kIsRate);
}

// Wall time is the basis of tok/s, since much of the work runs on llama.cpp's worker threads,
// which the main thread's CPU time would miss.
BENCHMARK(BM_LlmManager)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  log::set_threshold(log::Level::Warn);  // the manager's lines would break up the table
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=4";
  bool has_repetitions = false;
  for (int i = 1; i < argc; ++i)
    has_repetitions = has_repetitions || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  // Inserted ahead of the user's arguments, so the same flag given on the command line is parsed
  // later and wins. The strings must outlive Initialize because args holds pointers into them.
  args.insert(args.begin() + 1, interleave.data());
  if (!has_repetitions) args.insert(args.begin() + 1, repetitions.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // When a filter or an error leaves one side without results, there is nothing to divide by and
  // the summary is dropped.
  if (g_manager.seconds > 0 && g_bare.seconds > 0) {
    // For example, 45 tok/s against 50 gives a ratio of 0.900 and an overhead of 10.0%.
    double manager = g_manager.tokens / g_manager.seconds, bare = g_bare.tokens / g_bare.seconds;
    std::printf("LlmManager %.2f tok/s, bare loop %.2f tok/s, ratio %.3f (overhead %.1f%%), "
                "%d threads\n",
                manager, bare, manager / bare, (1.0 - manager / bare) * 100.0, model_thread_count());
    // The ratio is bare over manager, so as with the speeds a value below 1 means the manager
    // costs more: 25 ms against 20 ms prints 0.800.
    std::printf("CPU time per token: LlmManager %.1f ms, bare loop %.1f ms, ratio %.3f\n",
                1000.0 * g_manager.cpu_seconds / g_manager.tokens,
                1000.0 * g_bare.cpu_seconds / g_bare.tokens,
                (g_bare.cpu_seconds / g_bare.tokens) / (g_manager.cpu_seconds / g_manager.tokens));
    // Compares the last answer of each side, with the bare loop's raw text put through
    // clean_llm_output first.
    std::printf("same answer: %s\n",
                clean_llm_output(g_bare_text) == g_manager_text ? "yes" : "NO");
  }
  return 0;
}

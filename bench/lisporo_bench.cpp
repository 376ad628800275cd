// The English G2P engine against espeak-ng, two ways (each figure's label says which):
//   - in process: building one American engine (every embedded table parsed), and words per
//     second on 10,000 words of English prose (Brown corpus, humour section, tags stripped, one
//     sentence per call) against espeak-ng's own text-to-phonemes call on the same sentences;
//   - whole process: lisporo-cli against a program calling the espeak-ng library
//     (espeak_phonemes), each started, fed the same sentences on standard input (or nothing: the
//     start alone) and run to its exit.
#include <benchmark/benchmark.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "lisporo/lisporo.h"

namespace {

constexpr size_t kWords = 10000;

// Sentences of the corpus files, untagged, until kWords words are collected.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> s;
    size_t words = 0;
    for (int file = 1; file <= 9 && words < kWords; ++file) {
      std::ifstream in(std::string(LISPORO_BENCH_CORPUS) + "/cr0" + std::to_string(file));
      std::string line;
      while (words < kWords && std::getline(in, line)) {
        std::istringstream tokens(line);
        std::string token, sentence;
        while (words < kWords && tokens >> token) {
          size_t slash = token.rfind('/');
          if (!sentence.empty()) sentence += ' ';
          sentence += token.substr(0, slash);
          ++words;
        }
        if (!sentence.empty()) s.push_back(sentence);
      }
    }
    return s;
  }();
  return out;
}

void BM_BuildAmericanG2P(benchmark::State& state) {
  state.SetLabel("in process: G2P::create");
  for (auto _ : state) {
    auto g2p = lisporo::G2P::create(false);
    if (!g2p) state.SkipWithError(g2p.error().c_str());
    benchmark::DoNotOptimize(g2p);
  }
}
BENCHMARK(BM_BuildAmericanG2P)->Unit(benchmark::kMillisecond);

void BM_G2PWords(benchmark::State& state) {
  auto g2p = lisporo::G2P::create(false);
  if (!g2p) {
    state.SkipWithError(g2p.error().c_str());
    return;
  }
  state.SetLabel("in process: the words");
  const auto& text = sentences();
  for (const std::string& s : text) (void)g2p->g2p(s);  // words for espeak-ng are looked up once
  for (auto _ : state) {
    for (const std::string& s : text) {
      auto r = g2p->g2p(s);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(kWords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_G2PWords)->Unit(benchmark::kMillisecond);

void BM_EspeakTextToPhonemes(benchmark::State& state) {
  static const bool ready = [] {
    espeak_ng_InitializePath(nullptr);
    return espeak_ng_Initialize(nullptr) == ENS_OK && espeak_ng_SetVoiceByName("en-us") == ENS_OK;
  }();
  if (!ready) {
    state.SkipWithError("espeak-ng did not start");
    return;
  }
  state.SetLabel("in process: the words");
  const auto& text = sentences();
  for (auto _ : state) {
    for (const std::string& s : text) {
      const void* p = s.c_str();
      while (p != nullptr) {
        const char* phonemes = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, espeakPHONEMES_IPA);
        benchmark::DoNotOptimize(phonemes);
      }
    }
  }
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(kWords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EspeakTextToPhonemes)->Unit(benchmark::kMillisecond);

extern "C" char** environ;

// The sentences, one a line, in a file for the programs' standard input (none for 0 words).
std::string input_file(bool words) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("lisporo-bench-" + std::to_string(::getpid()) + (words ? ".txt" : ".empty")))
                         .string();
  std::ofstream out(path);
  if (words)
    for (const std::string& s : sentences()) out << s << '\n';
  return path;
}

// Runs `exe` with `input` on standard input to its exit; the wall time in seconds, or < 0.
double run_whole(const char* exe, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe), nullptr};
  pid_t pid = -1;
  auto t0 = std::chrono::steady_clock::now();
  int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void whole_process(benchmark::State& state, const char* exe, const char* name) {
  const bool words = state.range(0) != 0;
  state.SetLabel(std::string("whole process: ") + name +
                 (words ? ", start and the words" : ", start on empty input"));
  const std::string input = input_file(words);
  for (auto _ : state) {
    double s = run_whole(exe, input);
    if (s < 0) {
      state.SkipWithError("the program failed");
      break;
    }
    state.SetIterationTime(s);
  }
  std::filesystem::remove(input);
}
void BM_WholeProcessLisporoCli(benchmark::State& state) {
  whole_process(state, LISPORO_CLI, "lisporo-cli");
}
void BM_WholeProcessEspeakLibrary(benchmark::State& state) {
  whole_process(state, ESPEAK_PHONEMES, "espeak_phonemes");
}
// The two programs in turn, each run as often, five runs of five: min, median and max.
void whole_runs(benchmark::internal::Benchmark* b) {
  b->ArgName("words")
      ->Arg(0)
      ->Arg(kWords)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->Apply(wendro::bench::five_runs);
}
BENCHMARK(BM_WholeProcessLisporoCli)->Apply(whole_runs);
BENCHMARK(BM_WholeProcessEspeakLibrary)->Apply(whole_runs);

}  // namespace

BENCHMARK_MAIN();

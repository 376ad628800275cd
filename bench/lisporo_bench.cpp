// The English G2P engine: building one American engine (every embedded table parsed), and words
// per second on 10,000 words of English prose (Brown corpus, humour section, tags stripped, one
// sentence per call) against espeak-ng's own text-to-phonemes call on the same sentences.
#include <benchmark/benchmark.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();

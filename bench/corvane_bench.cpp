// The speech-recognition engine's hot paths. "x_realtime" is seconds of audio per second of
// computation. The numpy rows run tools/logmel_reference.py on the same amount of seeded noise;
// their times are measured inside the interpreter (start-up and input excluded).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corvane/audio.h"
#include "corvane/parakeet_eou.h"
#include "corvane/parakeet_tdt.h"

namespace {

std::vector<float> noise(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

void BM_TdtLogMel(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const std::vector<float> audio = noise(static_cast<size_t>(seconds * 16000));
  const auto config = corvane::preprocessor_default_params();
  for (auto _ : state) {
    auto f = corvane::extract_features_raw(audio, 16000, 1, config);
    benchmark::DoNotOptimize(f);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TdtLogMel)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_TdtLogMelNumpyReference(benchmark::State& state) {
  const long seconds = state.range(0);
  const long repeats = state.max_iterations;
  const std::string cmd = std::string("\"") + WENDRO_PYTHON + "\" \"" + WENDRO_SOURCE_DIR +
                          "/tools/logmel_reference.py\" time tdt " + std::to_string(seconds) + " " +
                          std::to_string(repeats);
  std::vector<double> times;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    for (double t; std::fscanf(p, "%lf", &t) == 1;) times.push_back(t);
    pclose(p);
  }
  if (times.size() != static_cast<size_t>(repeats)) {
    state.SkipWithError("the numpy reference did not run");
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++]);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(seconds),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TdtLogMelNumpyReference)
    ->Arg(1)
    ->Arg(30)
    ->Arg(300)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What one streaming step computes: the newest 25 frames of a full 4 s ring (the engine's
// path), and for comparison the whole ring's 401 frames.
void BM_EouFeaturesPerChunk(benchmark::State& state) {
  const bool whole_ring = state.range(0) != 0;
  const std::vector<float> ring = noise(corvane::ParakeetEOU::kRingCapacity);
  const auto fb =
      corvane::SparseFilterbank::from_dense(corvane::ParakeetEOU::create_mel_filterbank());
  const auto window = corvane::ParakeetEOU::create_window();
  const size_t first = whole_ring ? 0 : 401 - corvane::ParakeetEOU::kEncoderFrames;
  for (auto _ : state) {
    auto f = corvane::ParakeetEOU::compute_features(ring, fb, window, first);
    benchmark::DoNotOptimize(f);
  }
  state.SetLabel(whole_ring ? "whole ring, 401 frames" : "newest 25 frames");
}
BENCHMARK(BM_EouFeaturesPerChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The greedy search alone, over encoder frames that alternate between a token and a blank,
// on the fixture decoder-joint network. "per_frame" is seconds per encoder frame.
void BM_TdtDecodeLoop(benchmark::State& state) {
  auto tdt =
      corvane::ParakeetTDT::from_pretrained(std::string(WENDRO_FIXTURES_DIR) + "/parakeet/tdt");
  if (!tdt) {
    state.SkipWithError(tdt.error().to_string().c_str());
    return;
  }
  const int64_t frames = state.range(0), vocab = 16, dims = vocab + 5;
  corvane::ArrayF enc = corvane::ArrayF::zeros({1, dims, frames});
  for (int64_t t = 0; t < frames; ++t) {
    enc.data[(vocab - 1) * frames + t] = (t % 2) ? 60.0f : 0.0f;
    enc.data[(vocab + 1) * frames + t] = 9.0f;  // duration 1
  }
  for (auto _ : state) {
    auto hyp = corvane::greedy_tdt_search(tdt->model(), enc);
    benchmark::DoNotOptimize(hyp);
  }
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TdtDecodeLoop)->Arg(138)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

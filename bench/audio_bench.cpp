// Resampling recordings to 16 kHz, and the capture callback's append while a reader copies the
// whole recording: the block buffer against the simple buffer a careful engineer would write
// (one vector sized for the recording, behind one lock; a reader copies under the lock, then
// lets go of it while it works on the copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "src/audio/audio.h"

namespace {

std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Seconds of audio at the source rate; reports how many times faster than real time.
void BM_ResampleTo16k(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto seconds = static_cast<std::size_t>(state.range(1));
  const auto input = noise(rate * seconds);
  for (auto _ : state) {
    auto out = wendro::resample_to_16k(input, rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(seconds * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleTo16k)
    ->ArgNames({"rate", "seconds"})
    ->Args({48000, 1})
    ->Args({48000, 30})
    ->Args({48000, 300})
    ->Args({44100, 30})
    ->Unit(benchmark::kMicrosecond);

// The form without blocks: one vector behind one lock, readers copy under the lock. Sized for a
// minute up front, so appends do not copy the recording as it grows.
class SingleVectorBuffer {
 public:
  SingleVectorBuffer() { samples_.reserve(2 * 60 * 48000); }
  void append(const float* s, std::size_t n) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), s, s + n);
  }
  std::vector<float> copy_from(std::size_t start) const {
    std::lock_guard lock(mutex_);
    start = std::min(start, samples_.size());
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(start),
                              samples_.end());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

class BlockBuffer {
 public:
  BlockBuffer() : owner_(buffer_.reset()) {}
  void append(const float* s, std::size_t n) { buffer_.append(owner_, s, n, UINT64_MAX); }
  std::vector<float> copy_from(std::size_t start) const { return buffer_.copy_from(start).first; }

 private:
  wendro::SampleBuffer buffer_;
  std::uint64_t owner_;
};

// One 10 ms buffer at 48 kHz appended into a 60 s recording while another thread copies the whole
// recording again and again (as a reader that transcribes everything again does), pausing a
// millisecond after each copy as a reader does that works on what it copied: not a loop that
// takes the lock back at once, which starves the writer of a lock that is not fair. Reports the
// worst append; the time is the mean.
template <typename Buffer>
void BM_AppendWhileReaderCopiesAll(benchmark::State& state) {
  Buffer buffer;
  const auto chunk = noise(480);
  for (int i = 0; i < 6000; ++i) buffer.append(chunk.data(), chunk.size());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      benchmark::DoNotOptimize(buffer.copy_from(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double worst = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    buffer.append(chunk.data(), chunk.size());
    double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, us);
  }
  stop = true;
  reader.join();
  state.counters["worst_us"] = worst;
}
void five_runs(benchmark::internal::Benchmark* b) {
  b->Iterations(2000)->Unit(benchmark::kMicrosecond)->Apply(wendro::bench::five_runs);
}
BENCHMARK_TEMPLATE(BM_AppendWhileReaderCopiesAll, SingleVectorBuffer)->Apply(five_runs);
BENCHMARK_TEMPLATE(BM_AppendWhileReaderCopiesAll, BlockBuffer)->Apply(five_runs);

}  // namespace

BENCHMARK_MAIN();

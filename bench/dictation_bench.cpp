// Dictation control's own cost, side by side with the model's:
//  - release to paste for a 30 s recording: the whole finish path (live-thread join, resampling,
//    final transcription, history, events, paste) next to the fixture model's own transcription
//    of the same audio; what is left after the model and the fixed waits before the text lands
//    (100 ms before the paste, 50 ms for the clipboard to settle) is our overhead. Run once with
//    the waits as shipped and once with them at 0;
//  - the streaming live loop's CPU time over 120 s of audio, fed ten times faster than real
//    time with the loop's poll shortened to match;
//  - the same loop at real time against the time its model's sessions take for the same chunks.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <thread>

#include "bench/bench_stats.h"
#include "platform/fake/fake_audio_host.h"
#include "src/audio/audio.h"
#include "src/dictation/dictation.h"
#include "src/dictation/hotkey.h"
#include "src/dictation/paste.h"
#include "src/llm/llm.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/stt/transcriber.h"
#include "src/tests/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace wendro;
using Clock = std::chrono::steady_clock;

const fs::path kFixtures = WENDRO_FIXTURES_DIR;

void copy_dir(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Bench {
  testing::TestApp t;
  std::shared_ptr<platform::FakeInputDevice> mic;

  Bench() {
    ::setenv("WENDRO_MAX_THREADS", "4", 0);
    t.setup();
    AppState& s = t.state();
    if (!s.audio) s.audio = std::make_shared<AudioCapture>();
    if (!s.transcriber) s.transcriber = std::make_shared<TranscriberManager>();
    if (!s.llm) s.llm = std::make_shared<LlmManager>();
    (void)s.settings.update([](Settings& set) {
      set.idle_unload_secs = 0;
      set.active_mode_id = "builtin-code";  // no enhancement
    });
    copy_dir(kFixtures / "parakeet" / "tdt", models::model_dir("parakeet-tdt-0.6b-v3").value());
    copy_dir(kFixtures / "parakeet" / "eou",
             models::model_dir("parakeet-eou-120m").value() / "realtime_eou_120m-v1-onnx");
    platform::FakeInputDevice::Options o;
    o.name = "Bench Microphone";
    o.config = {48000, 1};
    mic = std::make_shared<platform::FakeInputDevice>(o);
    t.audio().add_device(mic, true);
  }
  ~Bench() { (void)dictation::wait_idle(t.app(), std::chrono::seconds(60)); }

  void set_model(const std::string& id) {
    (void)t.state().settings.update([&](Settings& s) { s.active_model_id = id; });
  }
};

std::vector<float> speech_like(std::size_t n, std::uint32_t rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = 0.3f * std::sin(2 * M_PI * 220.0 * double(i) / rate) *
           (0.6f + 0.4f * std::sin(2 * M_PI * 3.0 * double(i) / rate));
  return x;
}

void BM_ReleaseToPaste30s(benchmark::State& state) {
  Bench b;
  b.set_model("parakeet-tdt-0.6b-v3");
  const bool shipped_waits = state.range(0) != 0;
  // The live loop does not run before the release.
  dictation::Timing t;
  t.periodic_first_wait = std::chrono::hours(1);
  if (!shipped_waits) t.before_paste = {};
  dictation::set_timing(t);
  paste::Delays pd;
  if (!shipped_waits) pd = {{}, {}, {}, {}};
  paste::set_delays(pd);
  const double fixed_ms = double((t.before_paste + pd.settle).count());

  const std::uint32_t rate = 48000;
  const auto audio = speech_like(30 * rate, rate);
  const auto audio16 = resample_to_16k(audio, rate);
  auto& tr = *b.t.state().transcriber;
  (void)tr.transcribe(b.t.app(), "parakeet-tdt-0.6b-v3", audio16, 16000);  // loaded once

  double total_ms = 0, model_ms = 0;
  for (auto _ : state) {
    auto m0 = Clock::now();
    auto text = tr.transcribe(b.t.app(), "parakeet-tdt-0.6b-v3", audio16, 16000);
    double model = std::chrono::duration<double, std::milli>(Clock::now() - m0).count();
    if (!text) state.SkipWithError(text.error().c_str());

    b.t.fakes().keys_.set_document({"", 0, 0});
    dictation::main_pressed(b.t.app(), HotkeyMode::Hold);
    for (std::size_t i = 0; i < audio.size(); i += 4800) b.mic->push(audio.data() + i, 4800);
    auto r0 = Clock::now();
    dictation::main_released(b.t.app(), HotkeyMode::Hold);
    while (b.t.fakes().keys_.document().text.empty() &&
           Clock::now() - r0 < std::chrono::seconds(60))
      std::this_thread::yield();
    double release = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
    (void)dictation::wait_idle(b.t.app(), std::chrono::seconds(60));

    total_ms += release;
    model_ms += model;
    state.SetIterationTime(std::max(0.0, release - model - fixed_ms) / 1000.0);
  }
  const double n = double(state.iterations());
  state.counters["release_to_paste_ms"] = total_ms / n;
  state.counters["model_ms"] = model_ms / n;
  state.counters["fixed_waits_ms"] = fixed_ms;
  state.counters["overhead_ms"] = (total_ms - model_ms) / n - fixed_ms;
}
BENCHMARK(BM_ReleaseToPaste30s)
    ->ArgName("shipped_waits")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The history write on the finish path (it syncs the file and its folder).
void BM_HistoryAdd(benchmark::State& state) {
  Bench b;
  for (auto _ : state) (void)history::add("the cat sat on the mat", "parakeet-tdt-0.6b-v3", false, 1000);
}
BENCHMARK(BM_HistoryAdd)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StreamingLiveLoopCpu120s(benchmark::State& state) {
  Bench b;
  b.set_model("parakeet-eou-120m");
  constexpr int kSpeedUp = 10;
  dictation::Timing t;
  t.stream_poll = std::chrono::milliseconds(100 / kSpeedUp);
  t.before_paste = {};
  dictation::set_timing(t);
  const std::uint32_t rate = 48000;
  const auto audio = speech_like(120 * rate, rate);
  (void)b.t.state().transcriber->load_eou(b.t.app(), "parakeet-eou-120m");

  for (auto _ : state) {
    dictation::main_pressed(b.t.app(), HotkeyMode::Hold);
    const double c0 = cpu_seconds();
    auto w0 = Clock::now();
    // 10 ms buffers, ten of them every 10 ms: 120 s of audio in 12 s.
    const std::size_t buffer = rate / 100;
    for (std::size_t i = 0; i + buffer <= audio.size(); i += buffer * kSpeedUp) {
      for (int k = 0; k < kSpeedUp && i + (k + 1) * buffer <= audio.size(); ++k)
        b.mic->push(audio.data() + i + k * buffer, buffer);
      std::this_thread::sleep_until(w0 + std::chrono::milliseconds(10) * (i / (buffer * kSpeedUp) + 1));
    }
    dictation::main_released(b.t.app(), HotkeyMode::Hold);
    (void)dictation::wait_idle(b.t.app(), std::chrono::seconds(120));
    const double cpu = cpu_seconds() - c0;
    state.SetIterationTime(cpu);
    state.counters["cpu_s_per_120s"] = cpu;
    state.counters["cpu_percent_of_realtime"] = 100.0 * cpu / 120.0;
  }
}
BENCHMARK(BM_StreamingLiveLoopCpu120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The live loop at real time (the shortcut held for the argument's seconds, 10 ms buffers every
// 10 ms, the shipped poll): the process's CPU time over the dictation against the time the
// streaming model's sessions take for the same chunks run back to back afterwards (wall and CPU).
// Between chunk steps the loop only waits, so its CPU should stay close to the inference's.
void BM_StreamingRealTimeCpuAgainstInference(benchmark::State& state) {
  Bench b;
  b.set_model("parakeet-eou-120m");
  dictation::Timing t;
  t.before_paste = {};
  dictation::set_timing(t);
  const int seconds = static_cast<int>(state.range(0));
  const std::uint32_t rate = 48000;
  const auto audio = speech_like(static_cast<std::size_t>(seconds) * rate, rate);
  auto& tr = *b.t.state().transcriber;
  (void)tr.load_eou(b.t.app(), "parakeet-eou-120m");
  const auto audio16 = resample_to_16k(audio, rate);
  constexpr std::size_t kChunk = 2560;

  for (auto _ : state) {
    dictation::main_pressed(b.t.app(), HotkeyMode::Hold);
    const double c0 = cpu_seconds();
    auto w0 = Clock::now();
    const std::size_t buffer = rate / 100;
    for (std::size_t i = 0, k = 1; i + buffer <= audio.size(); i += buffer, ++k) {
      b.mic->push(audio.data() + i, buffer);
      std::this_thread::sleep_until(w0 + std::chrono::milliseconds(10) * k);
    }
    dictation::main_released(b.t.app(), HotkeyMode::Hold);
    (void)dictation::wait_idle(b.t.app(), std::chrono::seconds(120));
    const double live_cpu = cpu_seconds() - c0;

    // The same chunks (plus the loop's three of silence) through the sessions alone.
    (void)tr.prepare_eou_for_recording();
    const double i0 = cpu_seconds();
    auto iw0 = Clock::now();
    std::size_t chunks = 0;
    for (std::size_t i = 0; i + kChunk <= audio16.size(); i += kChunk, ++chunks)
      (void)tr.transcribe_chunk(std::span<const float>(audio16.data() + i, kChunk));
    const std::vector<float> silence(kChunk, 0.0f);
    for (int k = 0; k < 3; ++k, ++chunks) (void)tr.transcribe_chunk(silence);
    const double inference_wall = std::chrono::duration<double>(Clock::now() - iw0).count();
    const double inference_cpu = cpu_seconds() - i0;

    state.SetIterationTime(live_cpu);
    state.counters["live_cpu_s"] = live_cpu;
    state.counters["live_cpu_percent_of_core"] = 100.0 * live_cpu / seconds;
    state.counters["inference_wall_s"] = inference_wall;
    state.counters["inference_cpu_s"] = inference_cpu;
    state.counters["live_cpu_over_inference_cpu"] = live_cpu / inference_cpu;
    state.counters["chunks"] = static_cast<double>(chunks);
  }
}
BENCHMARK(BM_StreamingRealTimeCpuAgainstInference)
    ->ArgName("seconds")
    ->Arg(120)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(wendro::bench::five_runs);

}  // namespace

BENCHMARK_MAIN();

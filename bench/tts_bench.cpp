// Reading aloud with the fixture voice model, side by side in one run:
//   - from speak() to the first buffer queued, for a 40-word paragraph, with the model loaded;
//     right after each speak the same steps are timed one by one in the same order (sentence
//     split, normalisation with G2P, tokenization, the first chunk's inference on a session set
//     up as the manager's), so "rest_us" (the first buffer less those steps: queueing, threads,
//     locks) is a difference of figures measured in the same iteration;
//   - the first read-aloud after an idle unload (the model, its tokenizer and the G2P engine
//     built again) against the voice model's own load and first inference in a bare program;
//   - synthesis of the whole paragraph through the manager against a bare ONNX Runtime loop over
//     the same chunks, with the small fixture graph and with the heavier one whose inference
//     costs about what a real voice model spends per id.
#include <benchmark/benchmark.h>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <fstream>
#include <thread>

#include "base/thread.h"
#include "bench/bench_stats.h"
#include "corvane/execution.h"
#include "platform/fake/fake_audio_sink.h"
#include "src/tts/phonemizer.h"
#include "src/tts/sentences.h"
#include "src/tts/synthesis.h"
#include "src/tts/tokenizer.h"
#include "src/tts/tts.h"

namespace {

namespace fs = std::filesystem;
using namespace wendro;
using namespace wendro::tts;

const char* kParagraph =
    "The morning train was late again, so Maria walked along the river instead. "
    "Birds were singing in the tall trees near the old stone bridge. "
    "She thought about the meeting and the questions she would ask. "
    "By nine she reached the office, calm and ready for the day.";

class BenchHost : public TtsHost {
 public:
  explicit BenchHost(fs::path dir) : dir_(std::move(dir)) {}
  Result<fs::path> model_dir(const std::string&) const override { return dir_; }
  std::optional<std::uint64_t> idle_unload_secs() const override { return 0; }
  void emit(std::string_view, std::string) const override {}
  platform::AudioOutput& audio_output() const override { return output; }
  mutable platform::FakeAudioOutput output;

 private:
  fs::path dir_;
};

// The fixture model folder, with its graph replaced by `graph` when given.
fs::path model_dir(const std::string& graph) {
  const fs::path src = fs::path(WENDRO_FIXTURES_DIR) / "kokoro/model";
  if (graph.empty()) return src;
  fs::path dir = fs::temp_directory_path() / ("tts-bench-" + graph);
  fs::remove_all(dir);
  fs::create_directories(dir / "onnx");
  fs::create_symlink(fs::path(WENDRO_FIXTURES_DIR) / "kokoro/graphs" / graph,
                     dir / "onnx/model_q8f16.onnx");
  for (const char* f : {"tokenizer.json", "cmudict-0.7b", "voices"})
    fs::create_symlink(src / f, dir / f);
  return dir;
}

std::vector<char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chunks of the paragraph and a bare session over the same model, as a plain ONNX Runtime
// program would run them.
struct Bare {
  explicit Bare(const fs::path& dir, bool prepare_chunks = true)
      : session(nullptr),
        voice(read_all(dir / "voices/af_heart.bin")) {
    Ort::SessionOptions opts;
    opts.SetIntraOpNumThreads(model_thread_count());
    opts.AddConfigEntry("session.intra_op.allow_spinning", "0");
    opts.AddConfigEntry("session.inter_op.allow_spinning", "0");
    // The program's environment: the library's telemetry stays off here too.
    session = Ort::Session(corvane::ort::env(), (dir / "onnx/model_q8f16.onnx").c_str(), opts);
    if (!prepare_chunks) return;
    auto tokenizer = KokoroTokenizer::from_tokenizer_json(dir / "tokenizer.json");
    auto phonemizer = Phonemizer::create((dir / "cmudict-0.7b").string());
    for (const auto& s : split_sentences(kParagraph)) {
      sentences.push_back(s);
      auto ids = tokenizer->encode(phonemizer->phonemize(s));
      for (auto& c : chunk_ids(ids)) chunks.push_back(std::move(c));
    }
  }

  std::vector<std::int16_t> run(std::vector<std::int64_t>& ids) {
    static const Ort::MemoryInfo mem =
        Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::size_t rows = voice.size() / kStyleRowBytes;
    std::size_t row = std::min(rows - 1, ids.size());
    std::vector<float> style(kStyleWidth);
    std::memcpy(style.data(), voice.data() + row * kStyleRowBytes, kStyleRowBytes);
    float speed = 1.0f;
    const std::int64_t ids_shape[2] = {1, static_cast<std::int64_t>(ids.size())};
    const std::int64_t style_shape[2] = {1, 256};
    const std::int64_t speed_shape[1] = {1};
    Ort::Value inputs[3] = {
        Ort::Value::CreateTensor<std::int64_t>(mem, ids.data(), ids.size(), ids_shape, 2),
        Ort::Value::CreateTensor<float>(mem, style.data(), style.size(), style_shape, 2),
        Ort::Value::CreateTensor<float>(mem, &speed, 1, speed_shape, 1)};
    const char* in_names[] = {"input_ids", "style", "speed"};
    const char* out_names[] = {"waveform"};
    auto out = session.Run(Ort::RunOptions{nullptr}, in_names, inputs, 3, out_names, 1);
    const float* p = out[0].GetTensorData<float>();
    std::size_t n = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
    std::vector<std::int16_t> pcm(n);
    for (std::size_t i = 0; i < n; ++i) pcm[i] = to_i16(p[i]);
    return pcm;
  }

  Ort::Session session;
  std::vector<char> voice;
  std::vector<std::string> sentences;
  std::vector<std::vector<std::int64_t>> chunks;
};

double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void five_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(wendro::bench::five_runs);
}

// Speaks the paragraph and stops: the time from speak() to its first buffer queued, none when it
// queued no audio.
std::optional<double> speak_to_first_buffer_us(TtsManager& tts, const std::shared_ptr<BenchHost>& host) {
  host->output.clear_buffers();
  auto begin = host->output.clock().now();
  auto spoken = tts.speak(host, "kokoro", kParagraph, "af_heart", 1.0f, "en");
  std::optional<double> first;
  for (const auto& b : host->output.buffers())
    if (b.stream >= 0) {
      first = micros(b.queued_at - begin);
      break;
    }
  tts.stop();
  if (!spoken) return std::nullopt;
  return first;
}

void BM_SpeakToFirstBuffer(benchmark::State& state) {
  const fs::path dir = model_dir("");
  auto host = std::make_shared<BenchHost>(dir);
  TtsManager tts;
  if (!tts.speak(host, "kokoro", kParagraph, "af_heart", 1.0f, "en")) {
    state.SkipWithError("speak failed");
    return;
  }
  tts.stop();
  Bare bare(dir);
  auto tokenizer = KokoroTokenizer::from_tokenizer_json(dir / "tokenizer.json");
  auto phonemizer = Phonemizer::create((dir / "cmudict-0.7b").string());
  double first = 0, split = 0, g2p = 0, tokens = 0, inference = 0;
  for (auto _ : state) {
    auto first_us = speak_to_first_buffer_us(tts, host);
    if (!first_us) {
      state.SkipWithError("no audio");
      return;
    }
    using C = std::chrono::steady_clock;
    auto t0 = C::now();
    auto sentences = split_sentences(kParagraph);
    auto t1 = C::now();
    std::string phonemes = phonemizer->phonemize(sentences.front());
    auto t2 = C::now();
    auto chunks = chunk_ids(tokenizer->encode(phonemes));
    auto t3 = C::now();
    benchmark::DoNotOptimize(bare.run(chunks.front()));
    auto t4 = C::now();
    first += *first_us;
    split += micros(t1 - t0);
    g2p += micros(t2 - t1);
    tokens += micros(t3 - t2);
    inference += micros(t4 - t3);
    state.SetIterationTime(*first_us / 1e6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_buffer_us"] = first / n;
  state.counters["split_us"] = split / n;
  state.counters["g2p_us"] = g2p / n;
  state.counters["tokenize_us"] = tokens / n;
  state.counters["inference_us"] = inference / n;
  state.counters["rest_us"] = (first - split - g2p - tokens - inference) / n;
}
BENCHMARK(BM_SpeakToFirstBuffer)->Iterations(10)->Apply(five_runs);

// The first read-aloud after the idle unload took the model: each iteration waits for the
// unload (one second without use), then times speak() to the first buffer.
class UnloadingHost : public BenchHost {
 public:
  using BenchHost::BenchHost;
  std::optional<std::uint64_t> idle_unload_secs() const override { return 1; }
};

void BM_FirstSpeakAfterIdleUnload(benchmark::State& state) {
  std::shared_ptr<BenchHost> host = std::make_shared<UnloadingHost>(model_dir(""));
  TtsManager tts;
  for (auto _ : state) {
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tts.loaded_model_id() && std::chrono::steady_clock::now() < wait_until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (tts.loaded_model_id()) {
      state.SkipWithError("the model was not unloaded");
      return;
    }
    auto first_us = speak_to_first_buffer_us(tts, host);
    if (!first_us) {
      state.SkipWithError("no audio");
      return;
    }
    state.SetIterationTime(*first_us / 1e6);
  }
}
BENCHMARK(BM_FirstSpeakAfterIdleUnload)->Iterations(1)->Apply(five_runs);

// The anchor: a bare program's load of the voice model (its session, as the manager sets it up)
// and its first inference of the paragraph's first chunk.
void BM_BareLoadAndFirstInference(benchmark::State& state) {
  const fs::path dir = model_dir("");
  std::vector<std::int64_t> first_chunk = Bare(dir).chunks.front();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Bare bare(dir, /*prepare_chunks=*/false);
    benchmark::DoNotOptimize(bare.run(first_chunk));
    state.SetIterationTime(micros(std::chrono::steady_clock::now() - t0) / 1e6);
  }
}
BENCHMARK(BM_BareLoadAndFirstInference)->Iterations(1)->Apply(five_runs);

// The parts of the way to the first buffer, for the paragraph's first sentence.
void BM_FirstSentenceNormaliseAndG2P(benchmark::State& state) {
  auto p = Phonemizer::create("");
  const std::string first = split_sentences(kParagraph).front();
  for (auto _ : state) benchmark::DoNotOptimize(p->phonemize(first));
}
BENCHMARK(BM_FirstSentenceNormaliseAndG2P)->Unit(benchmark::kMicrosecond);

void BM_FirstSentenceTokenize(benchmark::State& state) {
  const fs::path dir = model_dir("");
  auto t = KokoroTokenizer::from_tokenizer_json(dir / "tokenizer.json");
  auto p = Phonemizer::create("");
  const std::string phonemes = p->phonemize(split_sentences(kParagraph).front());
  for (auto _ : state) benchmark::DoNotOptimize(chunk_ids(t->encode(phonemes)));
}
BENCHMARK(BM_FirstSentenceTokenize)->Unit(benchmark::kMicrosecond);

void BM_FirstChunkInference(benchmark::State& state) {
  Bare bare(model_dir(""));
  for (auto _ : state) benchmark::DoNotOptimize(bare.run(bare.chunks.front()));
}
BENCHMARK(BM_FirstChunkInference)->Unit(benchmark::kMicrosecond);

// Whole paragraph: the manager (speak returns once everything is queued) against the bare loop.
// Synthesis waits while more than a few seconds are left to play; the playback clock jumps to
// each wait's end here, so the figure is the synthesis alone.
void BM_ParagraphManager(benchmark::State& state, const std::string& graph) {
  auto host = std::make_shared<BenchHost>(model_dir(graph));
  std::atomic<bool> done{false};
  std::thread playback([&] {
    while (!done.load()) host->output.clock().advance_to_next_sleeper(std::chrono::milliseconds(5));
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      done = true;
      t.join();
    }
  } join{done, playback};
  TtsManager tts;
  if (!tts.speak(host, "kokoro", kParagraph, "af_heart", 1.0f, "en")) {
    state.SkipWithError("speak failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    tts.stop();
    host->output.clear_buffers();
    state.ResumeTiming();
    benchmark::DoNotOptimize(tts.speak(host, "kokoro", kParagraph, "af_heart", 1.0f, "en"));
  }
  tts.stop();
}
BENCHMARK_CAPTURE(BM_ParagraphManager, fixture, std::string())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParagraphManager, heavy, std::string("heavy.onnx"))
    ->Unit(benchmark::kMillisecond);

void BM_ParagraphBareOrt(benchmark::State& state, const std::string& graph) {
  Bare bare(model_dir(graph));
  for (auto _ : state) {
    for (auto& c : bare.chunks) benchmark::DoNotOptimize(bare.run(c));
  }
  state.counters["chunks"] = static_cast<double>(bare.chunks.size());
}
BENCHMARK_CAPTURE(BM_ParagraphBareOrt, fixture, std::string())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParagraphBareOrt, heavy, std::string("heavy.onnx"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

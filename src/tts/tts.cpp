#include "src/tts/tts.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/store/json.h"
#include "base/log.h"
#include "src/tts/dir_entries.h"
#include "src/tts/phonemizer.h"
#include "src/tts/sentences.h"
#include "src/tts/tokenizer.h"
#include "src/tts/voices.h"
#include "base/utf8.h"

namespace wendro {

using namespace tts;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "wendro_lib::tts";
constexpr const char* kNotDownloaded =
    "Kokoro TTS model not downloaded. Please download it from the Models tab.";
constexpr auto kWordLead = std::chrono::milliseconds(80);
constexpr auto kMonitorPeriod = std::chrono::milliseconds(200);
// Synthesis stays at most this far ahead of playback: before each buffer goes in, it waits until
// no more than this is left to play, so a text of any length holds a few seconds of audio (plus
// the one chunk just made) and not all of it.
constexpr auto kMaxAhead = std::chrono::seconds(5);

std::uint64_t now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "wendro-tts");
  return env;
}

int intra_op_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::min(n == 0 ? 4u : n, 8u));
}

bool utf8_path(const fs::path& p) { return utf8::valid(p.native()); }

// The loaded voice model with the names of its outputs.
struct LoadedSession {
  Ort::Session session;
  std::vector<std::string> output_names;
};

// One word-timing message; `end` marks the last.
struct WordTiming {
  bool end = false;
  std::uint64_t ms = 0;
  std::size_t sentence = 0;
  std::size_t word = 0;
};

// First-in first-out, one sender and one receiver.
class WordChannel {
 public:
  void send(WordTiming t) {
    std::lock_guard lock(mutex_);
    queue_.push_back(t);
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // None once closed and emptied.
  std::optional<WordTiming> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    WordTiming t = queue_.front();
    queue_.pop_front();
    return t;
  }

 private:
  std::mutex mutex_;  // guards queue_ and closed_
  std::condition_variable ready_;
  std::deque<WordTiming> queue_;
  bool closed_ = false;
};

}  // namespace

struct TtsManager::Inner {
  std::mutex session_mutex;  // guards session; held for one whole inference
  std::optional<LoadedSession> session;

  std::mutex tokenizer_mutex;  // guards tokenizer
  std::optional<KokoroTokenizer> tokenizer;

  std::mutex phonemizer_mutex;  // guards phonemizer
  std::optional<Phonemizer> phonemizer;

  std::mutex id_mutex;  // guards loaded_model_id
  std::optional<std::string> loaded_model_id;

  // guards sink and generation changes. Taken before stream_mutex where both are held.
  std::mutex sink_mutex;
  // Shared with the speak while it waits for room in it, outside the lock; a stop wakes that wait.
  std::shared_ptr<platform::AudioSink> sink;

  std::mutex stream_mutex;  // guards stream
  std::unique_ptr<platform::OutputStream> stream;

  std::atomic<std::uint64_t> last_used_secs{0};
  std::atomic<std::uint64_t> unload_scheduled_at{0};
  std::atomic<bool> is_speaking{false};

  // Every stop (and so every speak) starts a new generation. A speak and its threads act only
  // while the generation is theirs, so a later speak's playback is never touched by an earlier
  // speak's synthesis, word timer or monitor.
  std::atomic<std::uint64_t> generation{0};
  // Loads and unloads run one at a time from their check to their last store, so the slots never
  // hold parts of two models.
  std::mutex load_mutex;
  // Speaks between their start and their end; an idle unload waits for none to run.
  std::atomic<int> speaks{0};
  std::atomic<std::uint64_t> loads{0};

  ~Inner() {
    // Released in this order: the model, then the sink before the stream it plays on.
    session.reset();
    tokenizer.reset();
    phonemizer.reset();
    loaded_model_id.reset();
    sink.reset();
    stream.reset();
  }

  // The speak of generation `gen` may go on.
  bool current(std::uint64_t gen) const { return is_speaking.load() && generation.load() == gen; }

  // Stops what plays; returns the new generation.
  std::uint64_t stop() {
    std::shared_ptr<platform::AudioSink> old_sink;
    std::unique_ptr<platform::OutputStream> old_stream;
    std::uint64_t gen;
    {
      std::lock_guard sink_lock(sink_mutex);
      old_sink = std::move(sink);
      if (old_sink) old_sink->stop();
      gen = generation.fetch_add(1) + 1;
      is_speaking.store(false);
      std::lock_guard stream_lock(stream_mutex);
      old_stream = std::move(stream);
      old_sink.reset();
      old_stream.reset();
    }
    return gen;
  }
};

namespace {

using InnerPtr = std::shared_ptr<TtsManager::Inner>;

class SpeakPin {
 public:
  explicit SpeakPin(std::atomic<int>& n) : n_(n) { ++n_; }
  ~SpeakPin() { --n_; }
  SpeakPin(const SpeakPin&) = delete;
  SpeakPin& operator=(const SpeakPin&) = delete;

 private:
  std::atomic<int>& n_;
};

void idle_unload_thread(InnerPtr s, std::uint64_t idle_secs) {
  const auto step = std::chrono::seconds(std::min<std::uint64_t>(idle_secs, 1ull << 31));
  for (;;) {
    std::this_thread::sleep_for(step);
    std::uint64_t idle = elapsed(now_secs(), s->last_used_secs.load());
    if (idle < idle_secs) continue;
    std::unique_lock load(s->load_mutex);
    if (s->speaks.load() > 0) continue;  // a speak is using the model
    bool loaded;
    {
      std::lock_guard lock(s->id_mutex);
      loaded = s->loaded_model_id.has_value();
    }
    if (loaded) {
      log::info(kTarget, "Unloading Kokoro TTS model after {}s idle", idle);
      {
        std::lock_guard lock(s->id_mutex);
        s->loaded_model_id.reset();
      }
      {
        std::lock_guard lock(s->session_mutex);
        s->session.reset();
      }
      {
        std::lock_guard lock(s->tokenizer_mutex);
        s->tokenizer.reset();
      }
      {
        std::lock_guard lock(s->phonemizer_mutex);
        s->phonemizer.reset();
      }
    }
    break;
  }
  s->unload_scheduled_at.store(0);
}

void word_timer_thread(InnerPtr s, std::shared_ptr<const TtsHost> host,
                       std::shared_ptr<WordChannel> channel, std::uint64_t gen) {
  platform::PlaybackClock& clock = host->audio_output().clock();
  const auto t0 = clock.now();
  for (;;) {
    auto t = channel->receive();
    if (!t || t->end) return;
    if (!s->current(gen)) return;
    clock.sleep_until(t0 + std::chrono::milliseconds(t->ms) + kWordLead);
    // A later speak may have begun during the wait: the playback is no longer this one's.
    if (s->generation.load() != gen) return;
    host->emit("tts-word", json::write_compact(json::Json{{"sentenceIndex", t->sentence},
                                                          {"wordIndex", t->word}}));
  }
}

// Lowers the flag once the sink has played out. An output whose device went away never plays
// out: the speech ends there with "tts-error", before the flag falls and the callers send
// "tts-done".
void playback_monitor_thread(InnerPtr s, std::shared_ptr<const TtsHost> host, std::uint64_t gen) {
  for (;;) {
    std::this_thread::sleep_for(kMonitorPeriod);
    std::optional<std::string> lost;
    {
      std::lock_guard lock(s->sink_mutex);
      if (s->generation.load() != gen) return;  // a stop or a later speak owns the flag now
      if (s->sink) lost = s->sink->failure();
      if (!lost) {
        if (s->sink && !s->sink->empty()) continue;
        s->is_speaking.store(false);
        return;
      }
    }
    std::string message = fmt::format("Audio output error: {}", *lost);
    log::error(kTarget, "{}", message);
    host->emit("tts-error", json::write_compact(json::Json(message)));
    std::lock_guard lock(s->sink_mutex);
    if (s->generation.load() == gen) s->is_speaking.store(false);
    return;
  }
}

// The output of this speak's sink is gone for good.
bool output_lost(TtsManager::Inner& s, std::uint64_t gen) {
  std::lock_guard lock(s.sink_mutex);
  return s.generation.load() == gen && s.sink && s.sink->failure();
}

// One inference under the session lock.
Result<std::vector<float>> infer(TtsManager::Inner& s, std::vector<std::int64_t>& ids,
                                 std::vector<float>& style, float speed) {
  std::lock_guard lock(s.session_mutex);
  if (!s.session) return err("ONNX session not loaded");
  static const Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::int64_t ids_shape[2] = {1, static_cast<std::int64_t>(ids.size())};
  const std::int64_t style_shape[2] = {1, static_cast<std::int64_t>(style.size())};
  const std::int64_t speed_shape[1] = {1};
  std::vector<Ort::Value> inputs;
  try {
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(mem, ids.data(), ids.size(), ids_shape, 2));
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to create input_ids value: {}", e.what()));
  }
  try {
    inputs.push_back(Ort::Value::CreateTensor<float>(mem, style.data(), style.size(), style_shape, 2));
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to create style value: {}", e.what()));
  }
  try {
    inputs.push_back(Ort::Value::CreateTensor<float>(mem, &speed, 1, speed_shape, 1));
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to create speed value: {}", e.what()));
  }
  static const char* const kInputNames[] = {"input_ids", "style", "speed"};
  LoadedSession& ls = *s.session;
  std::vector<const char*> out_names;
  for (const auto& n : ls.output_names) out_names.push_back(n.c_str());
  std::vector<Ort::Value> outputs;
  try {
    outputs = ls.session.Run(Ort::RunOptions{nullptr}, kInputNames, inputs.data(), inputs.size(),
                             out_names.data(), out_names.size());
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Kokoro inference failed: {}", e.what()));
  }
  auto it = std::find(ls.output_names.begin(), ls.output_names.end(), "waveform");
  if (it == ls.output_names.end()) return err("No 'waveform' output from model");
  const Ort::Value& wave = outputs[static_cast<std::size_t>(it - ls.output_names.begin())];
  try {
    if (!wave.IsTensor()) return err("Failed to extract audio tensor: output is not a tensor");
    auto info = wave.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return err(fmt::format("Failed to extract audio tensor: element type {} is not float",
                             static_cast<int>(info.GetElementType())));
    const float* p = wave.GetTensorData<float>();
    return std::vector<float>(p, p + info.GetElementCount());
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to extract audio tensor: {}", e.what()));
  }
}

// Waits until this generation's sink has room (see kMaxAhead). Outside the lock, so that a stop
// can take the sink meanwhile; stopping it ends the wait.
void wait_for_room(TtsManager::Inner& s, std::uint64_t gen) {
  std::shared_ptr<platform::AudioSink> sink;
  {
    std::lock_guard lock(s.sink_mutex);
    if (!s.current(gen)) return;
    sink = s.sink;
  }
  if (sink) sink->wait_for_room(kMaxAhead);
}

// Appends one buffer to this generation's sink once it has room. A sink that is gone while the
// speak is no longer current is a stop, not a failure.
Result<bool> append_audio(TtsManager::Inner& s, std::uint64_t gen, std::vector<std::int16_t> pcm) {
  wait_for_room(s, gen);
  std::lock_guard lock(s.sink_mutex);
  if (!s.current(gen)) return false;
  if (!s.sink) return err("Audio sink not initialized");
  if (auto lost = s.sink->failure()) return err(fmt::format("Audio output error: {}", *lost));
  s.sink->append(std::move(pcm), kSampleRate);
  return true;
}

Result<bool> append_samples(TtsManager::Inner& s, std::uint64_t gen, const std::vector<float>& wave) {
  std::vector<std::int16_t> pcm(wave.size());
  std::transform(wave.begin(), wave.end(), pcm.begin(), to_i16);
  return append_audio(s, gen, std::move(pcm));
}

}  // namespace

// ---------------------------------------------------------------- the manager

TtsManager::TtsManager() : inner_(std::make_shared<Inner>()) {}

bool TtsManager::is_speaking() const { return inner_->is_speaking.load(); }

void TtsManager::stop() const { inner_->stop(); }

std::optional<std::string> TtsManager::loaded_model_id() const {
  std::lock_guard lock(inner_->id_mutex);
  return inner_->loaded_model_id;
}
std::uint64_t TtsManager::last_used_secs() const { return inner_->last_used_secs.load(); }
std::uint64_t TtsManager::unload_scheduled_at() const { return inner_->unload_scheduled_at.load(); }
std::uint64_t TtsManager::loads() const { return inner_->loads.load(); }

Status TtsManager::ensure_loaded(const TtsHost& host, const std::string& model_id) const {
  Inner& s = *inner_;
  std::lock_guard load(s.load_mutex);
  {
    std::lock_guard lock(s.id_mutex);
    if (s.loaded_model_id && *s.loaded_model_id == model_id) return {};
  }
  auto dir = host.model_dir(model_id);
  if (!dir) return err(kNotDownloaded);  // an id that names no model folder has no files
  auto names = dir_entry_names(*dir / "onnx");
  if (!names) return err(kNotDownloaded);
  std::optional<fs::path> onnx;
  for (const std::string& name : *names) {
    if (utf8::lossy(name).ends_with(".onnx")) {
      onnx = *dir / "onnx" / name;
      break;
    }
  }
  if (!onnx) return err(kNotDownloaded);
  std::error_code ec;
  fs::path tokenizer_path = *dir / "tokenizer.json";
  fs::path dict_path = *dir / "cmudict-0.7b";
  if (!fs::exists(*onnx, ec)) return err(kNotDownloaded);
  if (!fs::exists(dict_path, ec))
    return err("CMU dictionary not found. Please re-download the Kokoro TTS model.");

  log::info(kTarget, "Loading Kokoro TTS model from: {}", onnx->string());
  std::optional<Ort::SessionOptions> options;
  try {
    options.emplace();
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to create ONNX session builder: {}", e.what()));
  }
  try {
    options->SetIntraOpNumThreads(intra_op_threads());
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to set threads: {}", e.what()));
  }
  if (!utf8_path(*onnx)) return err("Invalid model path");
  std::optional<LoadedSession> session;
  try {
    Ort::Session made(ort_env(), onnx->c_str(), *options);
    Ort::AllocatorWithDefaultOptions alloc;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < made.GetOutputCount(); ++k)
      names.emplace_back(made.GetOutputNameAllocated(k, alloc).get());
    session.emplace(LoadedSession{std::move(made), std::move(names)});
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to load Kokoro ONNX model: {}", e.what()));
  }
  if (!utf8_path(tokenizer_path)) return err("Invalid tokenizer path");
  auto tokenizer = KokoroTokenizer::from_tokenizer_json(tokenizer_path);
  if (!tokenizer) return err(tokenizer.error());
  if (!utf8_path(dict_path)) return err("Invalid cmudict path");
  auto phonemizer = Phonemizer::create(dict_path.string());
  if (!phonemizer) return err(phonemizer.error());

  // What the slots held before (another model) is released as it is replaced.
  {
    std::lock_guard lock(s.session_mutex);
    s.session = std::move(session);
  }
  {
    std::lock_guard lock(s.tokenizer_mutex);
    s.tokenizer = std::move(*tokenizer);
  }
  {
    std::lock_guard lock(s.phonemizer_mutex);
    s.phonemizer = std::move(*phonemizer);
  }
  {
    std::lock_guard lock(s.id_mutex);
    s.loaded_model_id = model_id;
  }
  ++s.loads;
  log::info(kTarget, "Kokoro TTS model loaded successfully");
  return {};
}

void TtsManager::schedule_idle_unload(std::uint64_t idle_secs) const {
  if (idle_secs == 0) return;
  std::uint64_t now = now_secs();
  inner_->last_used_secs.store(now);
  std::uint64_t scheduled = inner_->unload_scheduled_at.load();
  std::uint64_t window = idle_secs > UINT64_MAX - 5 ? UINT64_MAX : idle_secs + 5;
  if (elapsed(now, scheduled) < window) return;
  inner_->unload_scheduled_at.store(now);
  std::thread(idle_unload_thread, inner_, idle_secs).detach();
}

Status TtsManager::speak(std::shared_ptr<const TtsHost> host, const std::string& model_id,
                         const std::string& text, const std::string& voice, float speed,
                         const std::string&) const {
  InnerPtr s = inner_;
  SpeakPin pin(s->speaks);
  const std::uint64_t gen = s->stop();

  Status loaded = ensure_loaded(*host, model_id);
  if (!loaded) return loaded;

  std::vector<std::string> sentences = split_sentences(text);
  log::info(kTarget, "Split text into {} sentence(s)", sentences.size());
  host->emit("tts-text", json::write_compact(json::Json{{"text", text}, {"sentences", sentences}}));

  // Preparation: the voice table, the output, the flag.
  auto dir = host->model_dir(model_id);
  if (!dir) return err(kNotDownloaded);
  auto table = read_voice(*dir, voice);
  if (!table) return err(table.error());
  auto stream = host->audio_output().open_default();
  if (!stream) return err(fmt::format("Audio output error: {}", stream.error()));
  auto sink = (*stream)->create_sink();
  if (!sink) return err(fmt::format("Audio sink error: {}", sink.error()));
  {
    std::shared_ptr<platform::AudioSink> old_sink;
    std::unique_ptr<platform::OutputStream> old_stream;
    std::lock_guard sink_lock(s->sink_mutex);
    // A stop or another speak came after ours: this speak is over before it began.
    if (s->generation.load() != gen) return {};
    s->is_speaking.store(true);
    old_sink = std::exchange(s->sink, std::move(*sink));
    std::lock_guard stream_lock(s->stream_mutex);
    old_stream = std::exchange(s->stream, std::move(*stream));
    old_sink.reset();
    old_stream.reset();
  }

  auto channel = std::make_shared<WordChannel>();
  std::uint64_t queued = 0;
  bool started = false;
  bool stopped = false;

  // Ends a failed speak: the timings already sent are still emitted, and the flag falls once
  // what was queued has played (at once when nothing was).
  auto fail = [&](std::string message) -> Status {
    channel->close();
    // Nothing queued, or nowhere left to play it: the speech is over now.
    if (!started || output_lost(*s, gen)) {
      std::lock_guard lock(s->sink_mutex);
      if (s->generation.load() == gen) s->is_speaking.store(false);
    } else {
      std::thread(playback_monitor_thread, s, host, gen).detach();
    }
    return err(std::move(message));
  };

  for (std::size_t i = 0; i < sentences.size() && !stopped; ++i) {
    if (!s->current(gen)) break;
    const std::string& sentence = sentences[i];
    if (utf8::trim(sentence).empty()) continue;
    std::string phonemes;
    {
      std::lock_guard lock(s->phonemizer_mutex);
      if (!s->phonemizer) return fail("Phonemizer not loaded");
      phonemes = s->phonemizer->phonemize(sentence);
    }
    if (i == 0) log::info(kTarget, "Phonemes: {}", truncate_str(phonemes));
    std::vector<std::int64_t> ids;
    {
      std::lock_guard lock(s->tokenizer_mutex);
      if (!s->tokenizer) return fail("Tokenizer not loaded");
      ids = s->tokenizer->encode(phonemes);
    }
    if (ids.size() < 3) continue;

    const std::uint64_t sentence_start = queued;
    for (auto& chunk : chunk_ids(ids)) {
      if (!s->current(gen)) {
        stopped = true;
        break;
      }
      auto style = style_row(*table, chunk.size());
      if (!style) return fail(style.error());
      auto wave = infer(*s, chunk, *style, speed);
      if (!wave) return fail(wave.error());
      auto appended = append_samples(*s, gen, *wave);
      if (!appended) return fail(appended.error());
      if (!*appended) {
        stopped = true;
        break;
      }
      if (!started) {
        started = true;
        host->emit("tts-started", "null");
        std::thread(word_timer_thread, s, host, channel, gen).detach();
      }
      queued += wave->size();
    }
    if (stopped || !s->current(gen)) break;

    auto times = word_times_ms(sentence, sentence_start, queued - sentence_start);
    for (std::size_t k = 0; k < times.size(); ++k) channel->send({false, times[k], i, k});

    if (i + 1 < sentences.size()) {
      auto appended = append_audio(*s, gen, std::vector<std::int16_t>(kPauseSamples, 0));
      if (!appended) return fail(appended.error());
      if (!*appended) break;
      queued += kPauseSamples;
    }
  }

  channel->send({true, 0, 0, 0});
  channel->close();
  std::thread(playback_monitor_thread, s, host, gen).detach();
  schedule_idle_unload(host->idle_unload_secs().value_or(60));
  return {};
}

}  // namespace wendro

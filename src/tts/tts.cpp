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

#include "base/log.h"
#include "base/regular_file.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "corvane/execution.h"
#include "src/models/idle_unloader.h"
#include "src/store/json.h"
#include "src/store/settings.h"
#include "src/tts/dir_entries.h"
#include "src/tts/phonemizer.h"
#include "src/tts/sentences.h"
#include "src/tts/tokenizer.h"
#include "src/tts/voices.h"

namespace wendro {

using namespace tts;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTtsLog = "wendro_lib::tts";
constexpr const char* kNotDownloaded =
    "Kokoro TTS model not downloaded. Please download it from the Models tab.";
constexpr auto kWordLead = std::chrono::milliseconds(80);
constexpr auto kMonitorPeriod = std::chrono::milliseconds(200);
// Synthesis stays at most this far ahead of playback: before each buffer goes in, it waits until
// no more than this is left to play, so a text of any length holds a few seconds of audio (plus
// the one chunk just made) and not all of it.
constexpr auto kMaxAhead = std::chrono::seconds(5);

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

  std::atomic<bool> is_speaking{false};

  // Every stop (and so every speak) starts a new generation. A speak and its threads act only
  // while the generation is theirs, so a later speak's playback is never touched by an earlier
  // speak's synthesis, word timer or monitor.
  std::atomic<std::uint64_t> generation{0};
  // guards loading and unloading, each from its check to its last store, so the slots never hold
  // parts of two models
  std::mutex load_mutex;
  // A speak is a use from its start to its end.
  IdleUnloader idle{load_mutex};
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

  // The idle unload's work, under the load lock with no speak running. The sink and the stream
  // stay: they are the playback's, not the model's.
  void unload(std::uint64_t idle_secs) {
    {
      std::lock_guard lock(id_mutex);
      if (!loaded_model_id) return;
    }
    log::info(kTtsLog, "Unloading Kokoro TTS model after {}s idle", idle_secs);
    (void)take_out(id_mutex, loaded_model_id);
    (void)take_out(session_mutex, session);
    (void)take_out(tokenizer_mutex, tokenizer);
    (void)take_out(phonemizer_mutex, phonemizer);
  }
};

namespace {

using InnerPtr = std::shared_ptr<TtsManager::Inner>;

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
    log::error(kTtsLog, "{}", message);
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

// Opens the output and puts its sink in place for the speak of generation `gen`, raising the
// flag. False when a stop or a later speak came first: that speak is over before it began.
Result<bool> start_playback(TtsManager::Inner& s, const TtsHost& host, std::uint64_t gen) {
  auto stream = host.audio_output().open_default();
  if (!stream) return err(fmt::format("Audio output error: {}", stream.error()));
  auto sink = (*stream)->create_sink();
  if (!sink) return err(fmt::format("Audio sink error: {}", sink.error()));
  std::shared_ptr<platform::AudioSink> old_sink;
  std::unique_ptr<platform::OutputStream> old_stream;
  std::lock_guard sink_lock(s.sink_mutex);
  if (s.generation.load() != gen) return false;
  s.is_speaking.store(true);
  old_sink = std::exchange(s.sink, std::move(*sink));
  std::lock_guard stream_lock(s.stream_mutex);
  old_stream = std::exchange(s.stream, std::move(*stream));
  old_sink.reset();
  old_stream.reset();
  return true;
}

// The synthesis of one speak once its playback has started: the samples queued so far, whether
// the first of them went in, and the channel of word timings to the word timer.
class Speech {
 public:
  Speech(InnerPtr s, std::shared_ptr<const TtsHost> host, std::uint64_t gen, VoiceTable table,
         float speed)
      : s_(std::move(s)), host_(std::move(host)), gen_(gen), table_(std::move(table)),
        speed_(speed) {}

  // Sentence `i` synthesised and queued chunk by chunk, its word timings sent, then the pause
  // after it unless it is the `last`. False once the speak has been stopped; an error is for
  // fail().
  Result<bool> say(std::size_t i, const std::string& sentence, bool last) {
    if (!s_->current(gen_)) return false;
    if (utf8::trim(sentence).empty()) return true;
    auto ids = token_ids(i, sentence);
    if (!ids) return Error{ids.error()};
    if (ids->size() < 3) return true;

    const std::uint64_t sentence_start = queued_;
    for (auto& chunk : chunk_ids(*ids)) {
      auto queued = queue_chunk(chunk);
      if (!queued || !*queued) return queued;
    }
    if (!s_->current(gen_)) return false;

    auto times = word_times_ms(sentence, sentence_start, queued_ - sentence_start);
    for (std::size_t k = 0; k < times.size(); ++k) channel_->send({false, times[k], i, k});

    if (last) return true;
    auto appended = append_audio(*s_, gen_, std::vector<std::int16_t>(kPauseSamples, 0));
    if (!appended || !*appended) return appended;
    queued_ += kPauseSamples;
    return true;
  }

  // Ends a failed speak: the timings already sent are still emitted, and the flag falls once
  // what was queued has played (at once when nothing was).
  Status fail(std::string message) {
    channel_->close();
    // Nothing queued, or nowhere left to play it: the speech is over now.
    if (!started_ || output_lost(*s_, gen_)) {
      std::lock_guard lock(s_->sink_mutex);
      if (s_->generation.load() == gen_) s_->is_speaking.store(false);
    } else {
      std::thread(playback_monitor_thread, s_, host_, gen_).detach();
    }
    return err(std::move(message));
  }

  // Ends a speak whose sentences are all queued, or that was stopped: the word timer is told the
  // end, and the monitor lowers the flag once the sink has played out.
  void finish() {
    channel_->send({true, 0, 0, 0});
    channel_->close();
    std::thread(playback_monitor_thread, s_, host_, gen_).detach();
  }

 private:
  // The sentence's phonemes, then their token ids, each under its slot's lock.
  Result<std::vector<std::int64_t>> token_ids(std::size_t i, const std::string& sentence) {
    std::string phonemes;
    {
      std::lock_guard lock(s_->phonemizer_mutex);
      if (!s_->phonemizer) return err("Phonemizer not loaded");
      phonemes = s_->phonemizer->phonemize(sentence);
    }
    if (i == 0) log::info(kTtsLog, "Phonemes: {}", truncate_str(phonemes));
    std::lock_guard lock(s_->tokenizer_mutex);
    if (!s_->tokenizer) return err("Tokenizer not loaded");
    return s_->tokenizer->encode(phonemes);
  }

  // One model input through the model and into the sink; the first one starts the word timer.
  Result<bool> queue_chunk(std::vector<std::int64_t>& chunk) {
    if (!s_->current(gen_)) return false;
    auto style = style_row(table_, chunk.size());
    if (!style) return Error{style.error()};
    auto wave = infer(*s_, chunk, *style, speed_);
    if (!wave) return Error{wave.error()};
    auto appended = append_samples(*s_, gen_, *wave);
    if (!appended || !*appended) return appended;
    if (!started_) {
      started_ = true;
      host_->emit("tts-started", "null");
      std::thread(word_timer_thread, s_, host_, channel_, gen_).detach();
    }
    queued_ += wave->size();
    return true;
  }

  InnerPtr s_;
  std::shared_ptr<const TtsHost> host_;
  std::uint64_t gen_;
  VoiceTable table_;
  float speed_;
  std::shared_ptr<WordChannel> channel_ = std::make_shared<WordChannel>();
  std::uint64_t queued_ = 0;
  bool started_ = false;
};

}  // namespace

// ---------------------------------------------------------------- the manager

TtsManager::TtsManager() : inner_(std::make_shared<Inner>()) {}

bool TtsManager::is_speaking() const { return inner_->is_speaking.load(); }

void TtsManager::stop() const { inner_->stop(); }

std::optional<std::string> TtsManager::loaded_model_id() const {
  std::lock_guard lock(inner_->id_mutex);
  return inner_->loaded_model_id;
}
std::uint64_t TtsManager::last_used_secs() const { return inner_->idle.last_used_secs(); }
std::uint64_t TtsManager::unload_scheduled_at() const { return inner_->idle.unload_scheduled_at(); }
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

  log::info(kTtsLog, "Loading Kokoro TTS model from: {}", onnx->string());
  if (Status file = check_regular_file(*onnx); !file)
    return err(fmt::format("Failed to load Kokoro ONNX model: {}", file.error()));
  std::optional<Ort::SessionOptions> options;
  try {
    options.emplace();
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to create ONNX session builder: {}", e.what()));
  }
  try {
    // The CPUs this process may use (its affinity and CPU quota), at most 8.
    options->SetIntraOpNumThreads(model_thread_count());
    // Idle workers sleep instead of spinning between the chunks of a read-aloud.
    options->AddConfigEntry("session.intra_op.allow_spinning", "0");
    options->AddConfigEntry("session.inter_op.allow_spinning", "0");
  } catch (const Ort::Exception& e) {
    return err(fmt::format("Failed to set threads: {}", e.what()));
  }
  if (!utf8_path(*onnx)) return err("Invalid model path");
  std::optional<LoadedSession> session;
  try {
    Ort::Session made(corvane::ort::env(), onnx->c_str(), *options);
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
  (void)swap_into(s.session_mutex, s.session, std::move(session));
  (void)swap_into(s.tokenizer_mutex, s.tokenizer, std::move(*tokenizer));
  (void)swap_into(s.phonemizer_mutex, s.phonemizer, std::move(*phonemizer));
  (void)swap_into(s.id_mutex, s.loaded_model_id, model_id);
  ++s.loads;
  log::info(kTtsLog, "Kokoro TTS model loaded successfully");
  return {};
}

void TtsManager::schedule_idle_unload(std::uint64_t idle_secs) const {
  Inner* s = inner_.get();
  // A thread that cannot be started leaves the model loaded; the next speak tries again.
  (void)s->idle.schedule(idle_secs, inner_, [s](std::uint64_t idle) { s->unload(idle); });
}

Status TtsManager::speak(std::shared_ptr<const TtsHost> host, const std::string& model_id,
                         const std::string& text, const std::string& voice, float speed,
                         const std::string&) const {
  InnerPtr s = inner_;
  IdleUnloader::Use use(s->idle);
  const std::uint64_t gen = s->stop();
  // A hand-edited settings file can hold any number; the model plays nothing sensible at these.
  if (!(speed > 0.0f) || !std::isfinite(speed)) {
    const float usable = Settings{}.tts_speed;
    log::warn(kTtsLog, "ttsSpeed {} cannot be used; reading at {}", speed, usable);
    speed = usable;
  }

  Status loaded = ensure_loaded(*host, model_id);
  if (!loaded) return loaded;

  std::vector<std::string> sentences = split_sentences(text);
  log::info(kTtsLog, "Split text into {} sentence(s)", sentences.size());
  host->emit("tts-text", json::write_compact(json::Json{{"text", text}, {"sentences", sentences}}));

  auto dir = host->model_dir(model_id);
  if (!dir) return err(kNotDownloaded);
  auto table = read_voice(*dir, voice);
  if (!table) return err(table.error());
  auto playing = start_playback(*s, *host, gen);
  if (!playing) return Error{playing.error()};
  if (!*playing) return {};  // a stop or another speak came after ours: over before it began

  Speech speech(s, host, gen, std::move(*table), speed);
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto said = speech.say(i, sentences[i], i + 1 == sentences.size());
    if (!said) return speech.fail(said.error());
    if (!*said) break;  // stopped
  }
  speech.finish();
  schedule_idle_unload(host->idle_unload_secs().value_or(60));
  return {};
}

}  // namespace wendro

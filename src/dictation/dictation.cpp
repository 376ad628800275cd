#include "src/dictation/dictation.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/paste.h"
#include "src/llm/llm.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/store/store_io.h"
#include "src/stt/transcriber.h"
#include "src/tts/tts.h"

namespace wendro {

json::Json to_json(const ModeChangedPayload& p) {
  json::Json j = json::Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["icon"] = p.icon;
  return j;
}

enum class Owner { Dictation, Command };

namespace {

// What a flow answers when the manager it needs is missing from the state.
std::string not_available(std::string_view what) {
  return fmt::format("{} is not available in this build yet", what);
}

constexpr std::string_view kTarget = "wendro_lib::hotkey";
constexpr std::size_t kChunk = 2560;                // 160 ms at 16 kHz
constexpr const char* kMarker = "__CMD_SEL__";
constexpr const char* kDefaultModeIcon = "\xF0\x9F\x8E\x99";  // U+1F399 studio microphone

// The live transcript of the recording in progress, written by its live-transcription thread.
struct LiveText {
  std::mutex mutex;  // guards text
  std::string text;
};

// One recording: what it captured, its live text and thread, and who started it.
struct Session {
  Session(std::uint64_t id, Owner owner) : id(id), owner(owner) {}
  ~Session() {
    // The last holder may be the live thread itself.
    if (live_thread.joinable()) live_thread.detach();
  }

  const std::uint64_t id;
  const Owner owner;
  int front_pid = -1;     // the application in front at the start
  std::string selection;  // command mode: the copied selection
  std::uint64_t selection_write = 0;  // command mode: which write of the selection file is ours

  LiveText live;  // written by the live thread only

  std::mutex mutex;  // guards everything below
  std::condition_variable ended_cv;
  bool ended = false;
  std::shared_ptr<const std::vector<float>> samples;  // set when the capture stops
  std::uint32_t sample_rate = 0;
  std::thread live_thread;

  // Sleeps for `d` unless the recording ends first; true once it has ended.
  bool wait_ended_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    ended_cv.wait_for(lock, d, [&] { return ended; });
    return ended;
  }
  bool is_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
  void end(std::shared_ptr<const std::vector<float>> captured, std::uint32_t rate) {
    std::lock_guard lock(mutex);
    ended = true;
    samples = std::move(captured);
    sample_rate = rate;
    ended_cv.notify_all();
  }
  std::string live_text() {
    std::lock_guard lock(live.mutex);
    return live.text;
  }
  void set_live_text(std::string text) {
    std::lock_guard lock(live.mutex);
    live.text = std::move(text);
  }
};

enum class CommandPhase { Idle, Copying, Recording };

}  // namespace

struct DictationState {
  // One edge decision at a time: whether a recording runs and the start or stop it leads to are
  // one step. Taken before the audio lock, never while holding another AppState lock.
  std::mutex control;
  CommandPhase command = CommandPhase::Idle;  // guarded by control
  bool command_released_early = false;        // guarded by control

  // The session of the recording last started; guarded by AppState::audio_mutex, so that the
  // live loops tell their own recording from the next one under the same lock as the capture.
  std::shared_ptr<Session> current;
  std::uint64_t next_session = 1;  // guarded by control
  // Writes of the selection file so far, one per command press; a command whose own write is no
  // longer the last knows that a later press replaced the file.
  std::atomic<std::uint64_t> selection_writes{0};

  std::atomic<bool> picker_open{false};

  std::mutex workers_mutex;  // guards workers
  std::condition_variable workers_cv;
  int workers = 0;  // threads started by the flows and still running
};

namespace dictation {

namespace {

std::mutex g_timing_mutex;  // guards g_timing
Timing g_timing;

DictationState& dstate(AppState& state) {
  std::call_once(state.dictation_once,
                 [&] { state.dictation = std::make_shared<DictationState>(); });
  return *state.dictation;
}

void emit(const AppHandle& app, std::string_view event, const json::Json& payload) {
  app.emit(event, json::write_compact(payload));
}

void emit_text(const AppHandle& app, std::string_view event, const std::string& text) {
  app.emit(event, payload_json(StreamingPartialPayload{text}));
}

// Starts a counted worker thread; a thread that cannot be started ends the process.
std::thread start_worker(const AppHandle& app, std::function<void()> body) {
  AppState* state = app.state();
  std::shared_ptr<DictationState> d;
  if (state) {
    dstate(*state);
    d = state->dictation;
  }
  if (d) {
    std::lock_guard lock(d->workers_mutex);
    ++d->workers;
  }
  try {
    return std::thread([d, body = std::move(body)] {
      body();
      if (d) {
        std::lock_guard lock(d->workers_mutex);
        --d->workers;
        d->workers_cv.notify_all();
      }
    });
  } catch (const std::exception&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    log::flush();
    std::abort();
  }
}

void start_detached(const AppHandle& app, std::function<void()> body) {
  start_worker(app, std::move(body)).detach();
}

void sleep_for(std::chrono::milliseconds ms) {
  if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

std::string copy_settings_model(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings.active_model_id;
}

std::optional<std::string> input_device(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  if (state.settings.input_device.empty()) return std::nullopt;
  return state.settings.input_device;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Who owns the recording in progress; none when no stream is open. A stream opened outside the
// flows (the start_recording command) counts as dictation's: the last session has ended then, and
// its owner says nothing about the open stream.
std::optional<Owner> recording_owner(AppState& state, DictationState& d) {
  std::lock_guard lock(state.audio_mutex);
  if (!state.audio || !state.audio->is_recording()) return std::nullopt;
  return d.current && !d.current->is_ended() ? d.current->owner : Owner::Dictation;
}

// Under the audio lock: the stream of `s` is still the open one.
bool session_recording_locked(AppState& state, DictationState& d, Session& s) {
  return state.audio && state.audio->is_recording() && d.current.get() == &s && !s.is_ended();
}

std::string selection_file() { return ".command_selection"; }

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The selection file's text without its leading and trailing marker.
std::string strip_markers(std::string_view content) {
  const std::string_view marker = kMarker;
  if (content.starts_with(marker)) content.remove_prefix(marker.size());
  if (content.ends_with(marker)) content.remove_suffix(marker.size());
  return std::string(content);
}

std::optional<std::filesystem::path> selection_path() {
  auto dir = store::try_app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / selection_file();
}

// ---------------------------------------------------------------- live transcription

void run_periodic_transcription(const AppHandle& app, const std::string& model_id,
                                Session& s) {
  AppState& state = *app.state();
  DictationState& d = dstate(state);
  const Timing t = timing();
  if (s.wait_ended_for(t.periodic_first_wait)) return;
  std::size_t last = 0;
  for (;;) {
    NewSamples ns;
    {
      std::lock_guard lock(state.audio_mutex);
      if (!session_recording_locked(state, d, s)) return;
      ns = state.audio->new_samples_from(0);
    }
    std::size_t fresh = ns.total > last ? ns.total - last : 0;
    if (fresh < ns.sample_rate / 2) {
      if (s.wait_ended_for(t.periodic_poll)) return;
      continue;
    }
    last = ns.total;
    auto samples = resample_to_16k(ns.samples, ns.sample_rate);
    Result<std::string> text = state.transcriber
                                   ? state.transcriber->transcribe(app, model_id, samples, 16000)
                                   : Result<std::string>(err(not_available("Speech recognition")));
    if (!text) {
      log::warn(kTarget, "Periodic transcription error: {}", text.error());
    } else if (!text->empty()) {
      std::string trimmed = utf8::trim(*text);
      s.set_live_text(trimmed);
      emit_text(app, "streaming-partial", trimmed);
      log::info(kTarget, "Periodic partial: '{}'", utf8::prefix(trimmed, 60));
    }
    if (s.wait_ended_for(t.periodic_poll)) return;
  }
}

struct Stream {
  const AppHandle& app;
  Session& s;
  TranscriberManager& tr;
  std::string accumulated;
  std::uint32_t chunks_fed = 0;
  float running_max = 0.0001f;

  std::vector<float> gain(const float* in) const {
    std::vector<float> chunk(in, in + kChunk);
    const float g = 1.0f / running_max;
    for (float& x : chunk) x = std::clamp(x * g, -1.0f, 1.0f);
    return chunk;
  }
  // Feeds one chunk; a non-empty piece is appended and shown.
  void feed(const std::vector<float>& chunk, bool log_piece, bool log_errors) {
    ++chunks_fed;
    auto piece = tr.transcribe_chunk(chunk);
    if (!piece) {
      if (log_errors) log::warn(kTarget, "EOU chunk error: {}", piece.error());
      return;
    }
    if (piece->empty()) return;
    accumulated += clean_stream_piece(*piece);
    auto first = accumulated.find_first_not_of(" \t\n\v\f\r");
    std::string shown = first == std::string::npos ? std::string() : accumulated.substr(first);
    s.set_live_text(shown);
    emit_text(app, "streaming-partial", shown);
    if (log_piece) log::info(kTarget, "EOU partial: '{}'", shown);
  }
};

void run_eou_streaming(const AppHandle& app, const std::string& model_id, Session& s) {
  AppState& state = *app.state();
  DictationState& d = dstate(state);
  if (!state.transcriber) {
    std::string e = not_available("Speech recognition");
    log::error(kTarget, "Failed to load EOU model: {}", e);
    emit(app, "transcription-error",
         to_json(TranscriptionErrorPayload{fmt::format("Failed to load streaming model: {}", e)}));
    return;
  }
  TranscriberManager& tr = *state.transcriber;
  if (auto loaded = tr.load_eou(app, model_id); !loaded) {
    log::error(kTarget, "Failed to load EOU model: {}", loaded.error());
    emit(app, "transcription-error",
         to_json(TranscriptionErrorPayload{
             fmt::format("Failed to load streaming model: {}", loaded.error())}));
    return;
  }
  if (auto warm = tr.prepare_eou_for_recording(); !warm)
    log::warn(kTarget, "EOU pre-warm failed (continuing anyway): {}", warm.error());
  log::info(kTarget, "EOU model loaded, starting streaming loop");

  const Timing t = timing();
  Stream st{app, s, tr, {}, 0, 0.0001f};
  std::size_t read_pos = 0;
  std::vector<float> pending;
  for (;;) {
    s.wait_ended_for(t.stream_poll);
    bool ended;
    NewSamples ns;
    {
      std::lock_guard lock(state.audio_mutex);
      ended = !session_recording_locked(state, d, s);
      if (!ended) ns = state.audio->new_samples_from(read_pos);
    }
    if (ended) {
      // The samples that arrived after the last poll are in the stopped session.
      std::lock_guard lock(s.mutex);
      if (s.samples) {
        std::size_t from = std::min(read_pos, s.samples->size());
        ns.samples.assign(s.samples->begin() + static_cast<std::ptrdiff_t>(from), s.samples->end());
        ns.total = s.samples->size();
        ns.sample_rate = s.sample_rate;
      }
    }
    if (!ns.samples.empty()) {
      auto batch = resample_to_16k(ns.samples, ns.sample_rate);
      float peak = 0;
      double sq = 0;
      for (float x : batch) {
        peak = std::max(peak, std::fabs(x));
        sq += double(x) * x;
      }
      if (peak > st.running_max) st.running_max = peak;
      if (st.chunks_fed == 0) {
        double rms = batch.empty() ? 0.0 : std::sqrt(sq / double(batch.size()));
        log::info(kTarget, "EOU: first audio batch {} samples @ {}Hz, rms={:.6f}, peak={:.6f}",
                  batch.size(), ns.sample_rate, rms, peak);
      }
      pending.insert(pending.end(), batch.begin(), batch.end());
      read_pos = ns.total;
    }
    std::size_t used = 0;
    while (pending.size() - used >= kChunk) {
      st.feed(st.gain(pending.data() + used), true, true);
      used += kChunk;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (ended) break;
  }

  if (!pending.empty()) {
    log::info(kTarget, "EOU: draining {} tail samples", pending.size());
    pending.resize(kChunk, 0.0f);
    st.feed(st.gain(pending.data()), false, false);
  }
  log::info(kTarget, "EOU loop done: {} chunks fed, running_max={:.6f}", st.chunks_fed,
            st.running_max);
  log::info(kTarget, "Flushing EOU model with zero-padded chunks...");
  const std::vector<float> silence(kChunk, 0.0f);
  for (int i = 0; i < 3; ++i) {
    auto piece = tr.transcribe_chunk(silence);
    if (!piece || piece->empty()) continue;
    std::string cleaned = clean_stream_piece(*piece);
    st.accumulated += cleaned;
    log::info(kTarget, "EOU flush partial: '{}'", cleaned);
  }
  s.set_live_text(utf8::trim(st.accumulated));
  if (!st.accumulated.empty()) emit_text(app, "streaming-partial", st.accumulated);
  log::info(kTarget, "EOU streaming done. Final: '{}'", st.accumulated);
}

void live_transcription(const AppHandle& app, const std::shared_ptr<Session>& s) {
  AppState* state = app.state();
  if (!state) return;
  std::string model_id = copy_settings_model(*state);
  const bool eou = contains(model_id, "eou");
  log::info(kTarget, "Live transcription thread started for {} (eou={})", model_id, eou);
  if (eou) {
    run_eou_streaming(app, model_id, *s);
  } else {
    run_periodic_transcription(app, model_id, *s);
  }
  log::info(kTarget, "Live transcription thread exiting");
}

void spawn_live_thread(const AppHandle& app, const std::shared_ptr<Session>& s) {
  std::thread t = start_worker(app, [app, s] { live_transcription(app, s); });
  std::lock_guard lock(s->mutex);
  s->live_thread = std::move(t);
}

void join_live_thread(Session& s) {
  std::thread t;
  {
    std::lock_guard lock(s.mutex);
    t = std::move(s.live_thread);
  }
  if (!t.joinable()) return;
  log::info(kTarget, "Waiting for streaming thread to finish...");
  t.join();
  log::info(kTarget, "Streaming thread joined");
}

// ---------------------------------------------------------------- overlay after a recording

void restore_after_recording(const AppHandle& app, DictationState& d, const Session* s) {
  if (!d.picker_open.exchange(false)) return;
  set_overlay_clickthrough(app, true);
  if (s && s->front_pid > 0) (void)app.platform().workspace().activate(s->front_pid);
}

// ---------------------------------------------------------------- start and stop

void auto_switch_mode(const AppHandle& app, AppState& state) {
  auto front = app_context::get_frontmost_app(app);
  if (!front) {
    log::warn(kTarget, "auto_switch: get_frontmost_app returned None");
    return;
  }
  log::info(kTarget, "auto_switch: frontmost app = '{}' ({})", front->name, front->bundle_id);
  auto mode = modes::find_mode_for_bundle_id(front->bundle_id);
  if (!mode) {
    log::info(kTarget, "auto_switch: no mode rule matches '{}'", front->bundle_id);
    return;
  }
  bool same;
  {
    std::lock_guard lock(state.settings_mutex);
    same = state.settings.active_mode_id == mode->id;
    if (!same) state.settings.active_mode_id = mode->id;
  }
  if (same) {
    log::info(kTarget, "auto_switch: already on correct mode '{}'", mode->name);
    return;
  }
  emit(app, "mode-changed", to_json(ModeChangedPayload{mode->id, mode->name, mode->icon}));
  log::info(kTarget, "auto_switch: switched to '{}' for app '{}'", mode->name, front->bundle_id);
}

// Under the control lock, with no recording in progress.
void start_locked(const AppHandle& app, AppState& state, DictationState& d) {
  auto_switch_mode(app, state);
  (void)models::ensure_active_stt_model(state.settings_mutex, state.settings);

  auto s = std::make_shared<Session>(d.next_session++, Owner::Dictation);
  if (auto front = app.platform().workspace().frontmost()) s->front_pid = front->pid;
  auto device = input_device(state);
  {
    std::lock_guard lock(state.audio_mutex);
    Status started = state.audio ? state.audio->start(app, std::nullopt, device)
                                 : Status(err(not_available("Recording")));
    if (!started) {
      log::error(kTarget, "Failed to start recording: {}", started.error());
      return;
    }
    d.current = s;
  }
  log::info(kTarget, "Recording started via hotkey");
  ensure_overlay_visible(app);

  std::string mode_id;
  {
    std::lock_guard lock(state.settings_mutex);
    mode_id = state.settings.active_mode_id;
  }
  RecordingStartedPayload payload{mode_id, "Default", kDefaultModeIcon};
  if (auto mode = modes::get_by_id(mode_id)) payload = {mode->id, mode->name, mode->icon};
  app.emit("recording-started", payload_json(payload));

  spawn_live_thread(app, s);
}

// Under the control lock: stops the capture when `owner`'s recording is the one in progress.
// Returns the stopped session with its samples, or null.
std::shared_ptr<Session> stop_locked(AppState& state, DictationState& d, Owner owner) {
  std::lock_guard lock(state.audio_mutex);
  if (!state.audio || !state.audio->is_recording()) return nullptr;
  if (d.current && d.current->owner != owner && !d.current->is_ended()) return nullptr;
  CapturedAudio captured = state.audio->stop();
  std::shared_ptr<Session> s = d.current;
  if (!s || s->is_ended()) {
    // Opened outside the flows: a session of its own, with no live thread.
    s = std::make_shared<Session>(0, owner);
  }
  s->end(std::make_shared<const std::vector<float>>(std::move(captured.samples)),
         captured.sample_rate);
  return s;
}

void finish_dictation(const AppHandle& app, std::shared_ptr<Session> s);

// Under the control lock.
void stop_dictation_locked(const AppHandle& app, AppState& state, DictationState& d) {
  auto s = stop_locked(state, d, Owner::Dictation);
  if (!s) return;
  restore_after_recording(app, d, s.get());
  if (s->samples->empty()) {
    log::warn(kTarget, "No audio recorded");
    emit_text(app, "recording-stopped", "");
    return;
  }
  start_detached(app, [app, s] { finish_dictation(app, s); });
}

// ---------------------------------------------------------------- dictation finish

void finish_dictation(const AppHandle& app, std::shared_ptr<Session> s) {
  AppState& state = *app.state();
  join_live_thread(*s);
  const std::uint64_t dur = duration_ms(s->samples->size(), s->sample_rate);
  const std::string model_id = copy_settings_model(state);

  std::string text;
  if (contains(model_id, "eou")) {
    text = utf8::trim(s->live_text());
    log::info(kTarget, "Using EOU streaming text: '{}'", text);
  } else {
    auto samples = resample_to_16k(*s->samples, s->sample_rate);
    log::info(kTarget, "Final transcription of {} samples with {}...", samples.size(), model_id);
    Result<std::string> r = state.transcriber
                                ? state.transcriber->transcribe(app, model_id, samples, 16000)
                                : Result<std::string>(err(not_available("Speech recognition")));
    if (r) {
      log::info(kTarget, "Final transcription: {}", *r);
      text = std::move(*r);
    } else {
      log::error(kTarget, "Final transcription failed: {}", r.error());
      std::string live = utf8::trim(s->live_text());
      if (live.empty()) {
        emit(app, "transcription-error", to_json(TranscriptionErrorPayload{r.error()}));
        emit_text(app, "recording-stopped", "");
        return;
      }
      text = std::move(live);
    }
  }

  std::optional<Mode> mode;
  std::string llm_id, language;
  {
    std::lock_guard lock(state.settings_mutex);
    mode = modes::get_by_id(state.settings.active_mode_id);
    llm_id = state.settings.llm_model_id;
    language = state.settings.language;
  }
  bool wanted = false;
  if (language != "" && language != "en" && language != "auto") {
    log::info(kTarget, "Skipping AI enhancement for non-English language: {}", language);
  } else if (mode) {
    wanted = mode->enhancement != ModeEnhancement::Off;
  } else {
    std::lock_guard lock(state.settings_mutex);
    wanted = state.settings.enhancement_mode != EnhancementMode::Off;
  }

  bool enhanced = false;
  if (wanted && !text.empty()) {
    log::info(kTarget, "Enhancing text with active mode...");
    app.emit("enhancing-started", kNoPayload);
    Result<std::string> r = err(not_available("The language model"));
    if (state.llm) {
      AppLlmHost host(app);
      if (!mode) {
        EnhancementMode m;
        {
          std::lock_guard lock(state.settings_mutex);
          m = state.settings.enhancement_mode;
        }
        r = state.llm->enhance_text(host, llm_id, text, m, language);
      } else if (mode->enhancement == ModeEnhancement::Custom) {
        r = state.llm->enhance_with_mode_prompt(host, llm_id, text, mode->prompt, language);
      } else {
        auto m = mode->enhancement == ModeEnhancement::Full ? EnhancementMode::Full
                                                            : EnhancementMode::Punctuation;
        r = state.llm->enhance_text(host, llm_id, text, m, language);
      }
    }
    if (r) {
      log::info(kTarget, "Enhanced: '{}' -> '{}'", text, *r);
      emit_text(app, "enhancing-completed", *r);
      text = std::move(*r);
      enhanced = true;
    } else {
      log::error(kTarget, "Enhancement failed, using original text: {}", r.error());
      emit_text(app, "enhancing-completed", text);
    }
  }

  // The paste waits from here: the history write (which syncs to disk) runs inside that wait
  // instead of before it.
  const auto paste_at = std::chrono::steady_clock::now() + timing().before_paste;
  (void)history::add(text, model_id, enhanced, dur);
  emit_text(app, "recording-stopped", text);
  if (text.empty()) return;
  std::this_thread::sleep_until(paste_at);
  if (auto pasted = paste::paste_text(app, text)) {
    log::info(kTarget, "Auto-pasted successfully");
  } else {
    log::error(kTarget, "Auto-paste failed (text is on clipboard): {}", pasted.error());
  }
}

// ---------------------------------------------------------------- command mode

void command_thread(const AppHandle& app, std::shared_ptr<Session> s) {
  AppState& state = *app.state();
  join_live_thread(*s);
  const std::string model_id = copy_settings_model(state);

  std::string command;
  if (contains(model_id, "eou")) {
    command = utf8::trim(s->live_text());
  } else {
    auto samples = resample_to_16k(*s->samples, s->sample_rate);
    Result<std::string> r = state.transcriber
                                ? state.transcriber->transcribe(app, model_id, samples, 16000)
                                : Result<std::string>(err(not_available("Speech recognition")));
    if (!r) {
      log::error(kTarget, "Command mode: transcription failed: {}", r.error());
      emit_text(app, "recording-stopped", "");
      return;
    }
    command = std::move(*r);
  }
  emit_text(app, "recording-stopped", command);
  if (command.empty()) {
    log::info(kTarget, "Command mode: empty command");
    return;
  }

  // The selection waits in the file; this command edits the text copied at its own press even
  // when a later press has replaced the file meanwhile.
  const std::string own = std::string(kMarker) + s->selection + kMarker;
  auto path = selection_path();
  std::optional<std::string> content;
  if (path) content = read_file(*path);
  std::string selected;
  if (content) {
    const bool replaced = dstate(state).selection_writes.load() != s->selection_write;
    selected = replaced && *content != own ? s->selection : strip_markers(*content);
  }
  if (selected.empty()) {
    log::warn(kTarget, "Command mode: no selected text found");
    return;
  }
  log::info(kTarget, "Command mode: '{}' on {} chars", command, selected.size());

  std::string llm_id;
  {
    std::lock_guard lock(state.settings_mutex);
    llm_id = state.settings.llm_model_id;
  }
  app.emit("enhancing-started", kNoPayload);
  Result<std::string> r = state.llm
                              ? state.llm->command_mode(AppLlmHost(app), llm_id, selected, command)
                              : Result<std::string>(err(not_available("The language model")));
  if (!r) {
    log::error(kTarget, "Command mode LLM failed: {}", r.error());
    emit_text(app, "enhancing-completed", selected);
  } else {
    log::info(kTarget, "Command mode result: {} chars", r->size());
    app.emit("command-mode-result",
             payload_json(CommandModeResultPayload{selected, command, *r}));
    emit_text(app, "enhancing-completed", *r);
    if (!r->empty()) {
      sleep_for(timing().before_paste);
      if (auto pasted = paste::paste_text(app, *r)) {
        log::info(kTarget, "Command mode: pasted result");
      } else {
        log::error(kTarget, "Command mode: paste failed: {}", pasted.error());
      }
    }
  }
  // Only this command's own file goes; a later press's file waits for its own command.
  if (read_file(*path) == own) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

}  // namespace

// ---------------------------------------------------------------- public

void set_timing(const Timing& t) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = t;
}

Timing timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

std::string clean_stream_piece(std::string_view piece) {
  std::string s(piece);
  replace_all(s, " [EOU]", "");
  replace_all(s, "[EOU]", "");
  replace_all(s, "\xE2\x96\x81", " ");  // U+2581 word start
  return fix_combining_spaces(s);
}

std::uint64_t duration_ms(std::uint64_t samples, std::uint32_t rate) {
  if (rate == 0) return 0;
  return samples * 1000 / rate;
}

bool recording_in_progress(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return false;
  std::lock_guard lock(state->audio_mutex);
  return state->audio && state->audio->is_recording();
}

void ensure_overlay_visible(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window("overlay")) return;
  (void)shell.show("overlay");
  // Raised on the main thread, as window levels are changed there.
  shell.post([&shell] {
    shell.with_native_window("overlay", [](platform::NativeWindow& w) { w.set_level(1000); });
  });
}

void set_overlay_clickthrough(const AppHandle& app, bool ignore) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) (void)shell.set_ignore_cursor_events("overlay", ignore);
}

void show_mode_picker(const AppHandle& app) {
  if (AppState* state = app.state()) dstate(*state).picker_open = true;
  auto& shell = app.shell();
  if (shell.has_window("overlay")) {
    (void)shell.show("overlay");
    (void)shell.set_ignore_cursor_events("overlay", false);
    (void)shell.set_focus("overlay");
  }
  app.emit("show-mode-picker", kNoPayload);
}

void start_recording_flow(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  if (recording_owner(*state, d)) return;
  start_locked(app, *state, d);
}

void stop_recording_flow(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  stop_dictation_locked(app, *state, d);
}

void main_pressed(const AppHandle& app, HotkeyMode mode) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  auto owner = recording_owner(*state, d);
  if (mode == HotkeyMode::Toggle) {
    if (!owner) {
      start_locked(app, *state, d);
    } else if (*owner == Owner::Dictation) {
      stop_dictation_locked(app, *state, d);
    }
    // A command recording is ended by the command shortcut only.
  } else if (!owner) {
    start_locked(app, *state, d);
  }
}

void main_released(const AppHandle& app, HotkeyMode mode) {
  if (mode != HotkeyMode::Hold) return;
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  if (recording_owner(*state, d) == Owner::Dictation) stop_dictation_locked(app, *state, d);
}

void mode_pressed(const AppHandle& app, const std::string& mode_id, HotkeyMode mode) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  auto owner = recording_owner(*state, d);
  if (owner && mode == HotkeyMode::Toggle) {
    if (*owner == Owner::Dictation) stop_dictation_locked(app, *state, d);
    return;
  }
  {
    std::lock_guard s(state->settings_mutex);
    state->settings.active_mode_id = mode_id;
  }
  if (auto m = modes::get_by_id(mode_id))
    emit(app, "mode-changed", to_json(ModeChangedPayload{m->id, m->name, m->icon}));
  if (!owner) start_locked(app, *state, d);
}

void mode_released(const AppHandle& app, const std::string&, HotkeyMode mode) {
  main_released(app, mode);
}

void command_pressed(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  {
    std::lock_guard lock(d.control);
    if (recording_owner(*state, d) || d.command != CommandPhase::Idle) return;
    d.command = CommandPhase::Copying;
    d.command_released_early = false;
  }

  auto selection = paste::copy_selection(app);
  std::lock_guard lock(d.control);
  auto give_up = [&] { d.command = CommandPhase::Idle; };
  if (!selection || utf8::trim(*selection).empty()) {
    log::info(kTarget, "Command mode: no text selected");
    return give_up();
  }
  // Let go while the selection was being copied, or a dictation started meanwhile: no command.
  if (d.command_released_early || recording_owner(*state, d)) return give_up();

  auto s = std::make_shared<Session>(d.next_session++, Owner::Command);
  s->selection = *selection;
  if (auto front = app.platform().workspace().frontmost()) s->front_pid = front->pid;
  // Written before the recording starts, so that a release at once finds it.
  if (auto path = selection_path()) {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (out) out << kMarker << *selection << kMarker;
  }
  s->selection_write = ++d.selection_writes;
  auto device = input_device(*state);
  {
    std::lock_guard audio(state->audio_mutex);
    Status started = state->audio ? state->audio->start(app, std::nullopt, device)
                                  : Status(err(not_available("Recording")));
    if (!started) {
      log::error(kTarget, "Command mode: failed to start recording: {}", started.error());
      return give_up();
    }
    d.current = s;
  }
  d.command = CommandPhase::Recording;
  log::info(kTarget, "Command mode: recording voice command (selected {} chars)",
            selection->size());
  ensure_overlay_visible(app);
  app.emit("command-mode-started", kNoPayload);
  app.emit("recording-started", kNoPayload);
  spawn_live_thread(app, s);
}

void command_released(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  if (d.command == CommandPhase::Copying) {
    d.command_released_early = true;
    return;
  }
  if (d.command != CommandPhase::Recording) return;
  d.command = CommandPhase::Idle;
  auto s = stop_locked(*state, d, Owner::Command);
  if (s) restore_after_recording(app, d, s.get());
  if (!s || s->samples->empty()) {
    log::warn(kTarget, "Command mode: no audio recorded");
    emit_text(app, "recording-stopped", "");
    return;
  }
  start_detached(app, [app, s] { command_thread(app, s); });
}

void tts_pressed(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  if (state->tts->is_speaking()) {
    state->tts->stop();
    app.emit("tts-done", kNoPayload);
    set_overlay_clickthrough(app, true);
    log::info(kTarget, "TTS stopped via hotkey");
    return;
  }
  auto selection = paste::copy_selection(app);
  if (!selection || utf8::trim(*selection).empty()) {
    log::info(kTarget, "No text selected, nothing to speak");
    return;
  }
  std::string model, voice, language;
  float speed;
  {
    std::lock_guard lock(state->settings_mutex);
    model = state->settings.tts_model_id;
    voice = state->settings.tts_voice;
    speed = state->settings.tts_speed;
    language = state->settings.language == "auto" ? "en" : state->settings.language;
  }
  ensure_overlay_visible(app);
  app.emit("tts-loading", kNoPayload);
  set_overlay_clickthrough(app, false);
  start_detached(app, [app, model, text = *selection, voice, language, speed] {
    AppState* st = app.state();
    auto spoken = st ? st->tts->speak(app, model, text, voice, speed, language)
                     : Status(err(not_available("Speech output")));
    if (spoken) {
      log::info(kTarget, "TTS streaming for selected text");
      do {
        sleep_for(timing().speech_poll);
      } while (st && st->tts->is_speaking());
    } else {
      log::error(kTarget, "TTS failed: {}", spoken.error());
      app.emit("tts-error", json::write_compact(json::Json(spoken.error())));
    }
    app.emit("tts-done", kNoPayload);
    set_overlay_clickthrough(app, true);
  });
}

bool wait_idle(const AppHandle& app, std::chrono::milliseconds timeout) {
  AppState* state = app.state();
  if (!state) return true;
  DictationState& d = dstate(*state);
  std::unique_lock lock(d.workers_mutex);
  return d.workers_cv.wait_for(lock, timeout, [&] { return d.workers == 0; });
}

}  // namespace dictation
}  // namespace wendro

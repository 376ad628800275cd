// The live transcription of a recording: periodic passes over what was captured so far, or the
// streaming end-of-utterance model fed chunk by chunk.
#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/dictation/session.h"
#include "src/stt/transcriber.h"

namespace wendro {
namespace dictation {

namespace {

// Every pass transcribes the recording again from its first sample, so each result replaces the
// previous live text instead of being appended to it. `last` only decides whether enough new audio
// has arrived to make another pass worthwhile.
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
      // The audio lock covers the check and the copy only; transcribing happens after its release,
      // so a slow pass doesn't hold up others who need that lock.
      std::lock_guard lock(state.audio_mutex);
      if (!session_recording_locked(state, d, s)) return;
      ns = state.audio->new_samples_from(0);
    }
    // Both counts are unsigned: without the comparison, a total below `last` would wrap round to a
    // huge number.
    std::size_t fresh = ns.total > last ? ns.total - last : 0;
    // Less than half a second of new audio is not worth a pass: at 48000 Hz, 24000 further samples
    // are needed.
    if (fresh < ns.sample_rate / 2) {
      if (s.wait_ended_for(t.periodic_poll)) return;
      continue;
    }
    // Set before the attempt, so a failed pass is not repeated until another half second has been
    // captured.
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

// The state of one streaming run, used by the live thread alone and therefore without a lock of
// its own. Captured samples pass through take_new_samples and add_batch into `pending`, and leave
// it in chunks of kChunk through feed. The references must outlive the run.
struct Stream {
  const AppHandle& app;
  Session& s;
  TranscriberManager& tr;
  std::string accumulated;
  std::uint32_t chunks_fed = 0;
  // Loudest sample so far; it never falls. The small starting value prevents a division by zero on
  // silence and limits the gain to 10000.
  float running_max = 0.0001f;
  // Counted at the capture rate, unlike `pending`.
  std::size_t read_pos = 0;     // how far the recording's samples have been taken
  std::vector<float> pending;   // 16 kHz samples not yet a whole chunk

  // Scales a chunk so that the loudest sample so far would reach 1: with running_max 0.25 the gain
  // is 4 and a sample of 0.1 becomes 0.4. `in` must have kChunk samples behind it.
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
    // A word-start mark becomes a space, so the text usually begins with one; only the shown copy
    // loses it, while `accumulated` keeps the spacing between pieces.
    auto first = accumulated.find_first_not_of(" \t\n\v\f\r");
    std::string shown = first == std::string::npos ? std::string() : accumulated.substr(first);
    s.set_live_text(shown);
    emit_text(app, "streaming-partial", shown);
    if (log_piece) log::info(kTarget, "EOU partial: '{}'", shown);
  }

  // Takes the samples captured since the last poll into `ns`; true once the recording has ended.
  bool take_new_samples(AppState& state, NewSamples& ns) {
    bool ended;
    {
      std::lock_guard lock(state.audio_mutex);
      ended = !session_recording_locked(state, dstate(state), s);
      if (!ended) ns = state.audio->new_samples_from(read_pos);
    }
    if (ended) {
      // The samples that arrived after the last poll are in the stopped session.
      std::lock_guard lock(s.mutex);
      if (s.samples) {
        // `samples` holds the whole recording, so only the part after read_pos is new: with 48000
        // taken of 60000, the last 12000 are copied. The minimum keeps the start iterator within a
        // shorter recording.
        std::size_t from = std::min(read_pos, s.samples->size());
        ns.samples.assign(s.samples->begin() + static_cast<std::ptrdiff_t>(from), s.samples->end());
        ns.total = s.samples->size();
        ns.sample_rate = s.sample_rate;
      }
    }
    return ended;
  }

  // Resamples a batch into `pending`; its peak raises the gain's reference.
  void add_batch(const NewSamples& ns) {
    auto batch = resample_to_16k(ns.samples, ns.sample_rate);
    float peak = 0;
    double sq = 0;
    for (float x : batch) {
      peak = std::max(peak, std::fabs(x));
      sq += double(x) * x;
    }
    // Raised before any of this batch is fed, so its own peak is already covered by the gain.
    if (peak > running_max) running_max = peak;
    if (chunks_fed == 0) {
      double rms = batch.empty() ? 0.0 : std::sqrt(sq / double(batch.size()));
      log::info(kTarget, "EOU: first audio batch {} samples @ {}Hz, rms={:.6f}, peak={:.6f}",
                batch.size(), ns.sample_rate, rms, peak);
    }
    pending.insert(pending.end(), batch.begin(), batch.end());
    read_pos = ns.total;
  }

  void feed_whole_chunks() {
    std::size_t used = 0;
    // 6000 pending samples give two chunks (5120) and leave 880 for the next poll.
    while (pending.size() - used >= kChunk) {
      feed(gain(pending.data() + used), true, true);
      used += kChunk;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }

  // The tail shorter than a chunk, padded with silence.
  void drain_tail() {
    if (pending.empty()) return;
    log::info(kTarget, "EOU: draining {} tail samples", pending.size());
    // This only ever grows the buffer, because feed_whole_chunks has left less than one chunk; run
    // before it, the resize would cut off audio.
    pending.resize(kChunk, 0.0f);
    feed(gain(pending.data()), false, false);
  }

  // Silent chunks make the model give out the words it still holds back.
  void flush_model() {
    log::info(kTarget, "Flushing EOU model with zero-padded chunks...");
    const std::vector<float> silence(kChunk, 0.0f);
    for (int i = 0; i < 3; ++i) {
      // Goes round feed(): silence needs no gain, is not counted in chunks_fed and sends no event;
      // the caller publishes the text once afterwards. A failed chunk doesn't stop the remaining
      // ones.
      auto piece = tr.transcribe_chunk(silence);
      if (!piece || piece->empty()) continue;
      std::string cleaned = clean_stream_piece(*piece);
      accumulated += cleaned;
      log::info(kTarget, "EOU flush partial: '{}'", cleaned);
    }
  }
};

// The streaming model loaded and warmed for this recording; none, with the failure told to the
// pages, when it cannot be loaded.
TranscriberManager* load_streaming_model(const AppHandle& app, const std::string& model_id) {
  AppState& state = *app.state();
  // A missing transcriber becomes an error here, so the code after the check can use the pointer.
  Status loaded = state.transcriber ? state.transcriber->load_eou(app, model_id)
                                    : Status(err(not_available("Speech recognition")));
  if (!loaded) {
    log::error(kTarget, "Failed to load EOU model: {}", loaded.error());
    emit(app, "transcription-error",
         to_json(TranscriptionErrorPayload{
             fmt::format("Failed to load streaming model: {}", loaded.error())}));
    return nullptr;
  }
  if (auto warm = state.transcriber->prepare_eou_for_recording(); !warm)
    log::warn(kTarget, "EOU pre-warm failed (continuing anyway): {}", warm.error());
  log::info(kTarget, "EOU model loaded, starting streaming loop");
  return state.transcriber.get();
}

// Audio captured while the model loads is not lost: reading starts at sample 0, so the first poll
// takes all of it.
void run_eou_streaming(const AppHandle& app, const std::string& model_id, Session& s) {
  TranscriberManager* tr = load_streaming_model(app, model_id);
  if (!tr) return;
  const Timing t = timing();
  Stream st{app, s, *tr, {}, 0, 0.0001f, 0, {}};
  for (bool ended = false; !ended;) {
    // The result is ignored on purpose: take_new_samples decides about the end, and its last pass
    // must still collect and feed the remaining samples.
    s.wait_ended_for(t.stream_poll);
    NewSamples ns;
    ended = st.take_new_samples(*app.state(), ns);
    if (!ns.samples.empty()) st.add_batch(ns);
    st.feed_whole_chunks();
  }
  // The order matters: the padded tail is the last real audio and must reach the model before the
  // flushing silence.
  st.drain_tail();
  log::info(kTarget, "EOU loop done: {} chunks fed, running_max={:.6f}", st.chunks_fed,
            st.running_max);
  st.flush_model();
  s.set_live_text(utf8::trim(st.accumulated));
  if (!st.accumulated.empty()) emit_text(app, "streaming-partial", st.accumulated);
  log::info(kTarget, "EOU streaming done. Final: '{}'", st.accumulated);
}

}  // namespace

void live_transcription(const AppHandle& app, const std::shared_ptr<Session>& s) {
  AppState* state = app.state();
  if (!state) return;
  // Read once, so a model change in the settings doesn't affect a recording already under way.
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
  // The thread's own shared_ptr keeps the session alive until the body is done, even if every
  // other holder lets go.
  std::thread t = start_worker(app, [app, s] { live_transcription(app, s); });
  std::lock_guard lock(s->mutex);
  s->live_thread = std::move(t);
}

void join_live_thread(Session& s) {
  std::thread t;
  {
    std::lock_guard lock(s.mutex);
    // Moved out under the lock but joined outside it: the live thread takes the same mutex to
    // learn of the end, so joining while holding it would deadlock. A second call finds no thread
    // and returns. The recording should have ended first, otherwise the join lasts until it does.
    t = std::move(s.live_thread);
  }
  if (!t.joinable()) return;
  log::info(kTarget, "Waiting for streaming thread to finish...");
  t.join();
  log::info(kTarget, "Streaming thread joined");
}

}  // namespace dictation
}  // namespace wendro

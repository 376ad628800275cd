// The recording sessions' shared state and helpers, and the flows' timing.
#include "src/dictation/session.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/stt/transcriber.h"

namespace wendro {

namespace dictation {

namespace {

std::mutex g_timing_mutex;  // guards g_timing
Timing g_timing;



}  // namespace

std::string not_available(std::string_view what) {
  return fmt::format("{} is not available in this build yet", what);
}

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
  return start_thread_or_die([d, body = std::move(body)] {
    body();
    if (d) {
      std::lock_guard lock(d->workers_mutex);
      --d->workers;
      d->workers_cv.notify_all();
    }
  });
}

void start_detached(const AppHandle& app, std::function<void()> body) {
  start_worker(app, std::move(body)).detach();
}

std::string copy_settings_model(AppState& state) {
  return state.settings.get(&Settings::active_model_id);
}

std::optional<std::string> input_device(AppState& state) {
  std::string device = state.settings.get(&Settings::input_device);
  if (device.empty()) return std::nullopt;
  return device;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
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

void set_timing(const Timing& t) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = t;
}

Timing timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

std::string clean_stream_piece(std::string_view piece) {
  std::string s = utf8::replace_all(piece, " [EOU]", "");
  s = utf8::replace_all(s, "[EOU]", "");
  s = utf8::replace_all(s, "\xE2\x96\x81", " ");  // U+2581 word start
  return fix_combining_spaces(s);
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

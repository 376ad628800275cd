// Internal to the dictation library: the session of one recording, the flows' shared state and
// the helpers the session, live, finish and command-mode files share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/app/app_state.h"
#include "src/dictation/dictation.h"
#include "src/store/json.h"

namespace wendro {

enum class Owner { Dictation, Command };

namespace dictation {

inline constexpr std::string_view kTarget = "wendro_lib::hotkey";
inline constexpr std::size_t kChunk = 2560;                // 160 ms at 16 kHz
inline constexpr const char* kMarker = "__CMD_SEL__";
inline constexpr const char* kDefaultModeIcon = "\xF0\x9F\x8E\x99";  // U+1F399 studio microphone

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

}  // namespace dictation

struct DictationState {
  // guards command, command_released_early and next_session. One edge decision at a time: whether
  // a recording runs and the start or stop it leads to are one step. Taken before the audio lock,
  // never while holding another AppState lock.
  std::mutex control;
  dictation::CommandPhase command = dictation::CommandPhase::Idle;  // guarded by control
  bool command_released_early = false;        // guarded by control

  // The session of the recording last started; guarded by AppState::audio_mutex, so that the
  // live loops tell their own recording from the next one under the same lock as the capture.
  std::shared_ptr<dictation::Session> current;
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

// What a flow answers when the manager it needs is missing from the state.
std::string not_available(std::string_view what);

DictationState& dstate(AppState& state);
void emit(const AppHandle& app, std::string_view event, const json::Json& payload);
void emit_text(const AppHandle& app, std::string_view event, const std::string& text);
// Starts a counted worker thread; a thread that cannot be started ends the process.
std::thread start_worker(const AppHandle& app, std::function<void()> body);
void start_detached(const AppHandle& app, std::function<void()> body);
std::string copy_settings_model(AppState& state);
std::optional<std::string> input_device(AppState& state);
bool contains(std::string_view s, std::string_view what);
// Who owns the recording in progress; none when no stream is open.
std::optional<Owner> recording_owner(AppState& state, DictationState& d);
// Under the audio lock: the stream of `s` is still the open one.
bool session_recording_locked(AppState& state, DictationState& d, Session& s);

// Live transcription (live.cpp).
void spawn_live_thread(const AppHandle& app, const std::shared_ptr<Session>& s);
void join_live_thread(Session& s);

// The overlay once a recording has stopped; start and stop under the control lock (dictation.cpp).
void restore_after_recording(const AppHandle& app, DictationState& d, const Session* s);
std::shared_ptr<Session> stop_locked(AppState& state, DictationState& d, Owner owner);

// The end of a dictation recording: final text, enhancement, history and paste (finish.cpp).
void finish_dictation(const AppHandle& app, std::shared_ptr<Session> s);

}  // namespace dictation
}  // namespace wendro

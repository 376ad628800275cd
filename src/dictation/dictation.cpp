// The shortcut edges of dictation: starting and stopping a recording, the mode shortcuts, the
// overlay and the read-aloud shortcut.
#include "src/dictation/dictation.h"

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/paste.h"
#include "src/dictation/session.h"
#include "src/models/models.h"
#include "src/store/modes.h"
#include "src/tts/tts.h"
#include "src/tts/tts_app.h"

namespace wendro {
namespace dictation {

// ---------------------------------------------------------------- overlay after a recording

void restore_after_recording(const AppHandle& app, DictationState& d, const Session* s) {
  // Reading and clearing the flag in one step means the picker is undone once: a later call, or a
  // recording that never opened it, leaves the overlay and the focus alone.
  if (!d.picker_open.exchange(false)) return;
  set_overlay_clickthrough(app, true);
  if (s && s->front_pid > 0) (void)app.platform().workspace().activate(s->front_pid);
}

// ---------------------------------------------------------------- start and stop

// Under the control lock: stops the capture when `owner`'s recording is the one in progress.
// Returns the stopped session with its samples, or null.
std::shared_ptr<Session> stop_locked(AppState& state, DictationState& d, Owner owner) {
  // Taken inside the control lock, the same order as in start_locked; taking the two the other way
  // round elsewhere could deadlock.
  std::lock_guard lock(state.audio_mutex);
  if (!state.audio || !state.audio->is_recording()) return nullptr;
  // A running recording of the other owner is left alone. An ended session does not count, because
  // d.current keeps pointing at the last one after its recording is over.
  if (d.current && d.current->owner != owner && !d.current->is_ended()) return nullptr;
  CapturedAudio captured = state.audio->stop();
  std::shared_ptr<Session> s = d.current;
  // A stale session must not receive these samples: they belong to a capture that no flow opened,
  // and its finish thread may still be reading its own.
  if (!s || s->is_ended()) {
    // Opened outside the flows: a session of its own, with no live thread.
    s = std::make_shared<Session>(0, owner);
  }
  // The samples are moved, not copied, into a const vector, so that the finish thread can read
  // them without a lock.
  s->end(std::make_shared<const std::vector<float>>(std::move(captured.samples)),
         captured.sample_rate);
  return s;
}

namespace {

// Each early return leaves the active mode as it was, and the recording starts all the same.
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
  if (state.settings.get(&Settings::active_mode_id) == mode->id) {
    log::info(kTarget, "auto_switch: already on correct mode '{}'", mode->name);
    return;
  }
  (void)state.settings.set_active_mode(app.events(), mode->id, SettingsOwner::Keep::InMemory);
  log::info(kTarget, "auto_switch: switched to '{}' for app '{}'", mode->name, front->bundle_id);
}

// Under the control lock, with no recording in progress.
void start_locked(const AppHandle& app, AppState& state, DictationState& d) {
  // Runs before the active mode is read below, so that "recording-started" names the mode switched
  // to.
  auto_switch_mode(app, state);
  // A choice that could not be saved is only logged; the recording goes on.
  if (auto chosen = models::ensure_active_stt_model(state.settings); !chosen)
    log::error(kTarget, "The speech model chosen could not be saved: {}", chosen.error());

  auto s = std::make_shared<Session>(d.next_session++, Owner::Dictation);
  // Read before the overlay is shown: this is the application restore_after_recording brings back
  // if the mode picker took the focus.
  if (auto front = app.platform().workspace().frontmost()) s->front_pid = front->pid;
  auto device = input_device(state);
  {
    std::lock_guard lock(state.audio_mutex);
    // Without an audio object the start becomes an ordinary error and takes the same way out as a
    // capture that fails.
    Status started = state.audio ? state.audio->start(app, std::nullopt, device)
                                 : Status(err(not_available("Recording")));
    // On failure d.current still holds the previous session, and no overlay, event or live thread
    // follows.
    if (!started) {
      log::error(kTarget, "Failed to start recording: {}", started.error());
      return;
    }
    // Set under the audio lock that stop_locked also takes, so that a stop sees the capture and
    // its session together.
    d.current = s;
  }
  log::info(kTarget, "Recording started via hotkey");
  ensure_overlay_visible(app);

  // An id that matches no mode is still sent, with the default name and icon.
  const std::string mode_id = state.settings.get(&Settings::active_mode_id);
  RecordingStartedPayload payload{mode_id, "Default", kDefaultModeIcon};
  if (auto mode = modes::get_by_id(mode_id)) payload = {mode->id, mode->name, mode->icon};
  app.emit("recording-started", payload_json(payload));

  // Started last, so that whatever the live thread sends comes after "recording-started".
  spawn_live_thread(app, s);
}

// Under the control lock.
void stop_dictation_locked(const AppHandle& app, AppState& state, DictationState& d) {
  // Null when nothing records or when the recording belongs to command mode; both leave everything
  // untouched.
  auto s = stop_locked(state, d, Owner::Dictation);
  if (!s) return;
  // Comes before the finish thread starts, so that the focus is asked back before the text is
  // pasted.
  restore_after_recording(app, d, s.get());
  // Without samples there is no transcription and no history entry, but the pages still need the
  // event to leave their recording state.
  if (s->samples->empty()) {
    log::warn(kTarget, "No audio recorded");
    emit_text(app, "recording-stopped", "");
    return;
  }
  // Transcription and enhancement take long, so they run on their own thread and the control lock
  // is free for the next shortcut. The lambda's copy of the pointer keeps the session alive even
  // when a new recording replaces d.current.
  start_detached(app, [app, s] { finish_dictation(app, s); });
}

}  // namespace


void end_for_quit(const AppHandle& app) {
  if (AppState* state = app.state()) {
    DictationState& d = dstate(*state);
    std::lock_guard control(d.control);
    if (auto owner = recording_owner(*state, d)) {
      // Passing the recording's own owner gets past the owner check in stop_locked, so a command
      // recording ends too. The returned session is dropped here, and with it the text it would
      // have given.
      if (stop_locked(*state, d, *owner)) log::info(kTarget, "Recording stopped: Wendro is quitting");
    }
  }
  // Runs after the control lock is released, and also when there is no application state.
  paste::end_for_quit();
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
  // Set before the overlay takes the mouse, so that a recording ending from now on hands mouse and
  // focus back.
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
  // A command recording blocks the start as well: one capture serves both owners.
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

// In toggle mode one press starts and the next one stops. In hold mode a press only starts, and
// main_released stops. The owner is looked up under the same lock as the action, so two presses at
// once cannot both find nothing running.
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
  // In toggle mode the recording has to outlast the key press, so the release means nothing.
  if (mode != HotkeyMode::Hold) return;
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  // With no recording the optional is empty and compares unequal, so a release without a running
  // dictation does nothing.
  if (recording_owner(*state, d) == Owner::Dictation) stop_dictation_locked(app, *state, d);
}

void mode_pressed(const AppHandle& app, const std::string& mode_id, HotkeyMode mode) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  auto owner = recording_owner(*state, d);
  // A toggle press during a recording only ends it and leaves the active mode alone, which
  // finish_dictation reads later to choose the enhancement.
  if (owner && mode == HotkeyMode::Toggle) {
    if (*owner == Owner::Dictation) stop_dictation_locked(app, *state, d);
    return;
  }
  (void)state->settings.set_active_mode(app.events(), mode_id, SettingsOwner::Keep::InMemory);
  // In hold mode with a recording already running, only the mode changes. As the finish reads the
  // mode after the final transcription, the running dictation is then enhanced under the new one.
  if (!owner) start_locked(app, *state, d);
}

void mode_released(const AppHandle& app, const std::string&, HotkeyMode mode) {
  main_released(app, mode);
}

void tts_pressed(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  // The shortcut is a switch: a press during playback silences it and does not read the new
  // selection.
  if (state->tts->is_speaking()) {
    state->tts->stop();
    // The read_aloud call waiting on this playback sends its own "tts-done" once its poll sees the
    // end, so the pages can get the event twice.
    app.emit("tts-done", kNoPayload);
    set_overlay_clickthrough(app, true);
    log::info(kTarget, "TTS stopped via hotkey");
    return;
  }
  auto selection = paste::copy_selection(app);
  // A selection of white space alone counts as none, and the overlay is not touched.
  if (!selection || utf8::trim(*selection).empty()) {
    log::info(kTarget, "No text selected, nothing to speak");
    return;
  }
  ensure_overlay_visible(app);
  app.emit("tts-loading", kNoPayload);
  // The overlay takes clicks while the text is read; the thread below undoes this whether
  // read_aloud succeeds or fails.
  set_overlay_clickthrough(app, false);
  // read_aloud blocks until the playback is over, so it must not run on the shortcut's thread.
  start_detached(app, [app, text = *selection] {
    (void)read_aloud(app, text, ReadAloudFor::Shortcut);
    set_overlay_clickthrough(app, true);
  });
}

Status read_aloud(const AppHandle& app, const std::string& text, ReadAloudFor who) {
  AppState* state = app.state();
  if (!state) return err(not_available("Speech output"));
  const bool command = who == ReadAloudFor::Command;
  const std::string_view target = command ? "wendro_lib::commands" : kTarget;
  // One copy keeps model, voice, speed and language consistent if the settings change meanwhile.
  const Settings s = state->settings.copy();
  const std::string language = s.language == "auto" ? "en" : s.language;
  if (command) {
    log::info(target, "TTS speak: model={}, voice={}, speed={}, text={}...", s.tts_model_id,
              s.tts_voice, s.tts_speed, utf8::prefix(text, 40));
  }
  auto spoken =
      state->tts->speak(tts_host(app), s.tts_model_id, text, s.tts_voice, s.tts_speed, language);
  if (!spoken) {
    log::error(target, "{}: {}", command ? "TTS speak failed" : "TTS failed", spoken.error());
    if (!command) {
      app.emit("tts-error", json::write_compact(json::Json(spoken.error())));
      app.emit("tts-done", kNoPayload);
    }
    return spoken;
  }
  log::info(target, "{}",
            command ? "TTS speak completed successfully" : "TTS streaming for selected text");
  do {
    // Waiting before the first check means "tts-done" comes at least one poll, 200 ms by default,
    // after speak returned, and up to about one poll after the playback ended.
    std::this_thread::sleep_for(timing().speech_poll);
  } while (state->tts->is_speaking());
  app.emit("tts-done", kNoPayload);
  return {};
}

}  // namespace dictation
}  // namespace wendro

// The recording flows of dictation control, from a shortcut edge to the paste: recording start
// with the mode switch by frontmost application, the live-transcription loops (periodic and
// streaming), the dictation finish (final text, enhancement by mode, history, paste), command mode
// and the read-aloud shortcut, and the overlay operations they share. Log target
// `wendro_lib::hotkey`.
//
// Every recording has its own session: its samples, live text, live thread and owner (dictation
// or command mode). Deciding whether a recording runs and starting or stopping it is one step
// under one lock, so edges arriving from the shortcut service and the Fn listener at once never
// start two recordings or lose one's audio.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/app/app_state.h"
#include "src/store/json.h"
#include "src/store/settings.h"

namespace wendro {

namespace dictation {

// The waits of the flows. Tests and benchmarks shorten them.
struct Timing {
  std::chrono::milliseconds periodic_first_wait{1500};
  std::chrono::milliseconds periodic_poll{300};
  std::chrono::milliseconds stream_poll{100};
  std::chrono::milliseconds before_paste{100};  // dictation finish and command mode
  std::chrono::milliseconds speech_poll{200};   // read-aloud: is playback over?
};
void set_timing(const Timing& timing);
Timing timing();

// A capture's input stream is open (whoever opened it).
bool recording_in_progress(const AppHandle& app);

// ---- Shortcut edges (the hotkey handlers call these)
void main_pressed(const AppHandle& app, HotkeyMode mode);
void main_released(const AppHandle& app, HotkeyMode mode);
void mode_pressed(const AppHandle& app, const std::string& mode_id, HotkeyMode mode);
void mode_released(const AppHandle& app, const std::string& mode_id, HotkeyMode mode);
void command_pressed(const AppHandle& app);
void command_released(const AppHandle& app);
void tts_pressed(const AppHandle& app);

// Starts a dictation recording unless one runs; stops a dictation recording (never a command
// recording) and hands it to a finish thread.
void start_recording_flow(const AppHandle& app);
void stop_recording_flow(const AppHandle& app);

// ---- Overlay
void ensure_overlay_visible(const AppHandle& app);
// true: mouse events pass through the overlay; false: it takes them.
void set_overlay_clickthrough(const AppHandle& app, bool ignore);
// The mode switcher: the overlay is shown, takes the mouse and the focus; "show-mode-picker".
// When a recording ends with the picker still open, the overlay lets clicks through again and
// the application that was in front at the recording's start gets the focus back.
void show_mode_picker(const AppHandle& app);

// ---- Helpers with exact rules, exposed for tests
// A streaming piece without its end-of-utterance markers, with word starts as spaces.
std::string clean_stream_piece(std::string_view piece);
std::uint64_t duration_ms(std::uint64_t samples, std::uint32_t sample_rate);

// Ends as a quit does: a recording in progress stops (its audio is dropped, nothing is pasted),
// and a paste in flight ends with the user's clipboard given back before this returns; no paste
// starts afterwards.
void end_for_quit(const AppHandle& app);

// Waits until every thread the flows started for this application (live, finish, command and
// read-aloud threads) has ended; false after `timeout`.
bool wait_idle(const AppHandle& app, std::chrono::milliseconds timeout);

}  // namespace dictation
}  // namespace wendro

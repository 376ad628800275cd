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


// ---- Shortcut edges (the hotkey handlers call these)
void main_pressed(const AppHandle& app, HotkeyMode mode);
void main_released(const AppHandle& app, HotkeyMode mode);
void mode_pressed(const AppHandle& app, const std::string& mode_id, HotkeyMode mode);
void mode_released(const AppHandle& app, const std::string& mode_id, HotkeyMode mode);
void command_pressed(const AppHandle& app);
void command_released(const AppHandle& app);
void tts_pressed(const AppHandle& app);

// ---- Reading aloud, for the read-aloud shortcut and the speak_text command
// Who asked. The shortcut tells the pages of a failure ("tts-error", then "tts-done"); the command
// answers it to its caller and sends nothing.
enum class ReadAloudFor { Shortcut, Command };
// Reads `text` aloud with the voice settings of the moment ("auto" read as "en"), waits until the
// playback has ended or was stopped and sends "tts-done". The overlay's mouse handling is the
// caller's.
Status read_aloud(const AppHandle& app, const std::string& text, ReadAloudFor who);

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

// Ends as a quit does: a recording in progress stops (its audio is dropped, nothing is pasted),
// and a paste in flight ends with the user's clipboard given back before this returns; no paste
// starts afterwards.
void end_for_quit(const AppHandle& app);

// Waits until every thread the flows started for this application (live, finish, command and
// read-aloud threads) has ended; false after `timeout`.
bool wait_idle(const AppHandle& app, std::chrono::milliseconds timeout);

}  // namespace dictation
}  // namespace wendro

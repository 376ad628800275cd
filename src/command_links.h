// Where the commands and the start-up meet subsystems that live in their own modules (recording,
// speech recognition, language model, speech output, dictation control, text expander). Each
// function is the one place its subsystem connects; the file that defines it (src/links_*.cpp)
// belongs to that subsystem. Until a subsystem is connected its functions say so with
// not_connected(): a clear error, never an invented success.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app_state.h"
#include "src/json.h"
#include "src/result.h"

namespace wendro::links {

// "<what> is not available in this build yet"
std::string not_connected(std::string_view what);

// ---- Parts of AppState built by their subsystems (null until connected)
std::shared_ptr<AudioCapture> make_audio_capture();
std::shared_ptr<TranscriberManager> make_transcriber();
std::shared_ptr<TtsManager> make_tts();
std::shared_ptr<LlmManager> make_llm();

// ---- Recording and speech recognition (src/links_audio.cpp)
// A recording is in progress exactly while the capture's input stream is open. Takes the audio
// lock for the read only.
bool recording_in_progress(AppState& state);
Result<json::Json> start_recording(AppState& state, const AppHandle& app);
Result<json::Json> stop_recording(AppState& state, const AppHandle& app);
Result<json::Json> transcribe_file(const std::string& path);
Result<json::Json> transcribe_with_diarization(const std::string& path);
// The start-up preload of the active speech model.
Status preload_speech_model(const AppHandle& app, const std::string& model_id);

// ---- Language model (src/links_llm.cpp): the manager operations the commands call on a worker.
Status llm_ensure_loaded(const AppHandle& app, const std::string& model_id);
Result<std::string> llm_enhance_text(const AppHandle& app, const std::string& model_id,
                                     const std::string& text, EnhancementMode mode,
                                     const std::string& language);
Result<std::string> llm_enhance_with_context(const AppHandle& app, const std::string& model_id,
                                             const std::string& text, const std::string& context,
                                             const std::string& language);
Result<std::string> llm_format_text(const AppHandle& app, const std::string& model_id,
                                    const std::string& text, const std::string& language);
Result<std::string> llm_command_mode(const AppHandle& app, const std::string& model_id,
                                     const std::string& selected_text, const std::string& command);
Result<std::string> llm_suggest_snippet(const AppHandle& app, const std::string& model_id,
                                        const std::string& trigger,
                                        const std::string& description);

// ---- Speech output (src/links_speech.cpp)
bool is_speaking(AppState& state);  // lock-free read of the speaking flag
void stop_speaking(AppState& state);
// Returns once the speech is queued; playback goes on while the speaking flag stays set.
Status speak(const AppHandle& app, const std::string& model_id, const std::string& text,
             const std::string& voice, float speed, const std::string& language);
// The VoiceInfo list as the pages read it.
Result<json::Json> tts_voices(const AppHandle& app);

// ---- Dictation control (src/links_dictation.cpp)
Status register_hotkeys(const AppHandle& app);
Status paste_text(const AppHandle& app, const std::string& text);
// FrontmostApp {bundleId, name}, or none when there is no application in front or both are "".
std::optional<json::Json> frontmost_app(const AppHandle& app);

// ---- Text expander (src/links_expander.cpp). Before it has started it holds no state.
void start_text_expander(const AppHandle& app);
void reload_snippets(const AppHandle& app);
// A copy of the pending FormPayload, or none.
std::optional<json::Json> snippet_form_data(const AppHandle& app);
// Takes the pending body out of the expander's state.
std::optional<std::string> take_pending_snippet_body(const AppHandle& app);
// Clears the pending form (and, with `body_too`, the pending body).
void clear_pending_snippet_form(const AppHandle& app, bool body_too);
std::string process_placeholders(const AppHandle& app, const std::string& text);
void activate_previous_app(const AppHandle& app);
// Starts the form-submit paste thread: re-activates the previous application, waits, pastes.
void start_form_submit_paste(const AppHandle& app, std::string text);

}  // namespace wendro::links

// Recording and speech recognition, as the commands and the start-up reach them. Connect the
// capture and the transcriber manager here.
#include "src/command_links.h"

#include <fmt/format.h>

#include "src/audio.h"
#include "src/recording_commands.h"
#include "src/transcriber.h"

namespace wendro::links {

std::string not_connected(std::string_view what) {
  return fmt::format("{} is not available in this build yet", what);
}

std::shared_ptr<AudioCapture> make_audio_capture() { return std::make_shared<AudioCapture>(); }

std::shared_ptr<TranscriberManager> make_transcriber() {
  return std::make_shared<TranscriberManager>();
}

bool recording_in_progress(AppState& state) {
  std::lock_guard lock(state.audio_mutex);
  return state.audio && state.audio->is_recording();
}

Result<json::Json> start_recording(AppState& state, const AppHandle& app) {
  auto started = recording::start_recording(state, app);
  if (!started) return err(started.error());
  return json::Json(nullptr);
}

Result<json::Json> stop_recording(AppState& state, const AppHandle& app) {
  auto text = recording::stop_recording(state, app);
  if (!text) return err(text.error());
  return json::Json(std::move(*text));
}

// File transcription is offered but not implemented: the answer is a fixed text and the path is
// never opened.
Result<json::Json> transcribe_file(const std::string&) {
  return json::Json("[File transcription \u2014 pending implementation]");
}

Result<json::Json> transcribe_with_diarization(const std::string&) {
  return json::Json("[Diarization \u2014 pending implementation]");
}

Status preload_speech_model(const AppHandle& app, const std::string& model_id) {
  auto state = app.state();
  if (!state || !state->transcriber) return err(not_connected("Speech recognition"));
  return state->transcriber->preload(app, model_id);
}

}  // namespace wendro::links

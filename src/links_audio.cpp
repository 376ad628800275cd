// Recording and speech recognition, as the commands and the start-up reach them. Connect the
// capture and the transcriber manager here.
#include "src/command_links.h"

#include <fmt/format.h>

namespace wendro::links {

std::string not_connected(std::string_view what) {
  return fmt::format("{} is not available in this build yet", what);
}

std::shared_ptr<AudioCapture> make_audio_capture() { return nullptr; }

std::shared_ptr<TranscriberManager> make_transcriber() { return nullptr; }

bool recording_in_progress(AppState& state) {
  std::lock_guard lock(state.audio_mutex);
  // No capture, no open stream.
  return false;
}

Result<json::Json> start_recording(AppState&, const AppHandle&) {
  return err(not_connected("Recording"));
}

Result<json::Json> stop_recording(AppState&, const AppHandle&) {
  return err(not_connected("Recording"));
}

// File transcription is offered but not implemented: the answer is a fixed text and the path is
// never opened.
Result<json::Json> transcribe_file(const std::string&) {
  return json::Json("[File transcription \u2014 pending implementation]");
}

Result<json::Json> transcribe_with_diarization(const std::string&) {
  return json::Json("[Diarization \u2014 pending implementation]");
}

Status preload_speech_model(const AppHandle&, const std::string&) {
  return err(not_connected("Speech recognition"));
}

}  // namespace wendro::links

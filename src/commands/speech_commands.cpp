// The handlers of speech output, recording and file transcription.
#include "src/commands/commands.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/recording_commands.h"
#include "src/commands/command_args.h"
#include "src/commands/handler_support.h"
#include "src/commands/task_runtime.h"
#include "src/stt/transcriber.h"
#include "src/tts/tts.h"

namespace wendro::commands {

using namespace detail;

// ---- speech output

Result<json::Json> get_tts_voices(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return err(missing_state_text("get_tts_voices"));
  return state->tts->voices(app);
}

bool is_speaking(AppState& state) { return state.tts->is_speaking(); }

Status speak_text(const AppHandle& app, const std::string& text) {
  // The read-aloud panel takes clicks while this call runs.
  set_overlay_click_through(app, false);
  auto worker = [app, text]() -> Result<bool> {
    AppState* state = app.state();
    if (!state) return err(missing_state_text("speak_text"));
    Settings s = state->settings_copy();
    std::string language = s.language == "auto" ? "en" : s.language;
    log::info(kTarget, "TTS speak: model={}, voice={}, speed={}, text={}...", s.tts_model_id,
              s.tts_voice, s.tts_speed, utf8::prefix(text, 40));
    auto spoken = state->tts->speak(app, s.tts_model_id, text, s.tts_voice, s.tts_speed, language);
    if (!spoken) {
      log::error(kTarget, "TTS speak failed: {}", spoken.error());
      set_overlay_click_through(app, true);
      return Error{spoken.error()};
    }
    log::info(kTarget, "TTS speak completed successfully");
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (state->tts->is_speaking());
    app.emit("tts-done", kNoPayload);
    set_overlay_click_through(app, true);
    return true;
  };
  auto result = run_blocking<bool>(worker, "TTS task failed: {}");
  if (!result) {
    // A worker that died did not get to hand the overlay back.
    set_overlay_click_through(app, true);
    return Error{result.error()};
  }
  return {};
}

void stop_speaking(AppState& state, const AppHandle& app) {
  state.tts->stop();
  app.emit("tts-done", kNoPayload);
  set_overlay_click_through(app, true);
}

// ---- recording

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

Result<json::Json> transcribe_file(const std::string& path) {
  return stt::transcribe_file(path);
}

Result<json::Json> transcribe_with_diarization(const std::string& path) {
  return stt::transcribe_with_diarization(path);
}

}  // namespace wendro::commands

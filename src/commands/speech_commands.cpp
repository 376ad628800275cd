// The handler of reading a text aloud.
#include "src/commands/commands.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/commands/command_args.h"
#include "src/commands/handler_support.h"
#include "src/tts/tts.h"
#include "src/tts/tts_app.h"

namespace wendro::commands {

using namespace detail;

// Runs on the pool worker that took the command and waits there until the speech has played or
// was stopped. The read-aloud panel takes clicks meanwhile; however the call ends, the overlay then
// lets them pass through again.
Status speak_text(const AppHandle& app, const std::string& text) {
  set_overlay_click_through(app, false);
  Status spoken = catch_as("TTS task failed: {}", [&]() -> Status {
    AppState* state = app.state();
    if (!state) return err(missing_state_text("speak_text"));
    Settings s = state->settings.copy();
    std::string language = s.language == "auto" ? "en" : s.language;
    log::info(kTarget, "TTS speak: model={}, voice={}, speed={}, text={}...", s.tts_model_id,
              s.tts_voice, s.tts_speed, utf8::prefix(text, 40));
    auto queued =
        state->tts->speak(tts_host(app), s.tts_model_id, text, s.tts_voice, s.tts_speed, language);
    if (!queued) {
      log::error(kTarget, "TTS speak failed: {}", queued.error());
      return queued;
    }
    log::info(kTarget, "TTS speak completed successfully");
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (state->tts->is_speaking());
    app.emit("tts-done", kNoPayload);
    return {};
  });
  set_overlay_click_through(app, true);
  return spoken;
}

}  // namespace wendro::commands

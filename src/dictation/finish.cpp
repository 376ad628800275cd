// The end of a dictation recording: the final text, its enhancement by mode, the history entry
// and the paste.
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/dictation/paste.h"
#include "src/dictation/session.h"
#include "src/llm/llm.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/stt/transcriber.h"

namespace wendro {
namespace dictation {

void finish_dictation(const AppHandle& app, std::shared_ptr<Session> s) {
  AppState& state = *app.state();
  join_live_thread(*s);
  const std::uint64_t dur = duration_ms(s->samples->size(), s->sample_rate);
  const std::string model_id = copy_settings_model(state);

  std::string text;
  if (contains(model_id, "eou")) {
    text = utf8::trim(s->live_text());
    log::info(kTarget, "Using EOU streaming text: '{}'", text);
  } else {
    auto samples = resample_to_16k(*s->samples, s->sample_rate);
    log::info(kTarget, "Final transcription of {} samples with {}...", samples.size(), model_id);
    Result<std::string> r = state.transcriber
                                ? state.transcriber->transcribe(app, model_id, samples, 16000)
                                : Result<std::string>(err(not_available("Speech recognition")));
    if (r) {
      log::info(kTarget, "Final transcription: {}", *r);
      text = std::move(*r);
    } else {
      log::error(kTarget, "Final transcription failed: {}", r.error());
      std::string live = utf8::trim(s->live_text());
      if (live.empty()) {
        emit(app, "transcription-error", to_json(TranscriptionErrorPayload{r.error()}));
        emit_text(app, "recording-stopped", "");
        return;
      }
      text = std::move(live);
    }
  }

  // One snapshot for the whole finish: the enhancement it decides on is the one it runs.
  const Settings settings = state.settings_copy();
  const std::optional<Mode> mode = modes::get_by_id(settings.active_mode_id);
  const std::string& llm_id = settings.llm_model_id;
  const std::string& language = settings.language;
  bool wanted = false;
  if (language != "" && language != "en" && language != "auto") {
    log::info(kTarget, "Skipping AI enhancement for non-English language: {}", language);
  } else if (mode) {
    wanted = mode->enhancement != ModeEnhancement::Off;
  } else {
    wanted = settings.enhancement_mode != EnhancementMode::Off;
  }

  bool enhanced = false;
  if (wanted && !text.empty()) {
    log::info(kTarget, "Enhancing text with active mode...");
    app.emit("enhancing-started", kNoPayload);
    Result<std::string> r = err(not_available("The language model"));
    if (state.llm) {
      AppLlmHost host(app);
      if (!mode) {
        r = state.llm->enhance_text(host, llm_id, text, settings.enhancement_mode, language);
      } else if (mode->enhancement == ModeEnhancement::Custom) {
        r = state.llm->enhance_with_mode_prompt(host, llm_id, text, mode->prompt, language);
      } else {
        auto m = mode->enhancement == ModeEnhancement::Full ? EnhancementMode::Full
                                                            : EnhancementMode::Punctuation;
        r = state.llm->enhance_text(host, llm_id, text, m, language);
      }
    }
    if (r) {
      log::info(kTarget, "Enhanced: '{}' -> '{}'", text, *r);
      emit_text(app, "enhancing-completed", *r);
      text = std::move(*r);
      enhanced = true;
    } else {
      log::error(kTarget, "Enhancement failed, using original text: {}", r.error());
      emit_text(app, "enhancing-completed", text);
    }
  }

  // The paste waits from here: the history write (which syncs to disk) runs inside that wait
  // instead of before it.
  const auto paste_at = std::chrono::steady_clock::now() + timing().before_paste;
  (void)history::add(text, model_id, enhanced, dur);
  emit_text(app, "recording-stopped", text);
  if (text.empty()) return;
  std::this_thread::sleep_until(paste_at);
  if (auto pasted = paste::paste_text(app, text)) {
    log::info(kTarget, "Auto-pasted successfully");
  } else {
    log::error(kTarget, "Auto-paste failed (text is on clipboard): {}", pasted.error());
  }
}

}  // namespace dictation
}  // namespace wendro

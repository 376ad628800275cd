// The end of a dictation recording: the final text, its enhancement by mode, the history entry
// and the paste.
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/audio/recording_commands.h"
#include "src/dictation/paste.h"
#include "src/dictation/session.h"
#include "src/llm/llm.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/stt/transcriber.h"

namespace wendro {
namespace dictation {

namespace {

// The recording's text: the streaming engine's live text, or a final pass over the whole recording
// that falls back to the live text. Nothing when both failed; the pages have been told then.
std::optional<std::string> final_text(const AppHandle& app, Session& s,
                                      const std::string& model_id) {
  if (contains(model_id, "eou")) {
    std::string text = utf8::trim(s.live_text());
    log::info(kTarget, "Using EOU streaming text: '{}'", text);
    return text;
  }
  AppState& state = *app.state();
  auto samples = resample_to_16k(*s.samples, s.sample_rate);
  log::info(kTarget, "Final transcription of {} samples with {}...", samples.size(), model_id);
  Result<std::string> r = state.transcriber
                              ? state.transcriber->transcribe(app, model_id, samples, 16000)
                              : Result<std::string>(err(not_available("Speech recognition")));
  if (r) {
    log::info(kTarget, "Final transcription: {}", *r);
    return std::move(*r);
  }
  log::error(kTarget, "Final transcription failed: {}", r.error());
  std::string live = utf8::trim(s.live_text());
  if (live.empty()) {
    emit(app, "transcription-error", to_json(TranscriptionErrorPayload{r.error()}));
    emit_text(app, "recording-stopped", "");
    return std::nullopt;
  }
  return live;
}

// English (or an unknown language) only; then as the active mode says, or without one as the
// settings say.
bool enhancement_wanted(const Settings& settings, const std::optional<Mode>& mode) {
  const std::string& language = settings.language;
  if (language != "" && language != "en" && language != "auto") {
    log::info(kTarget, "Skipping AI enhancement for non-English language: {}", language);
    return false;
  }
  if (mode) return mode->enhancement != ModeEnhancement::Off;
  return settings.enhancement_mode != EnhancementMode::Off;
}

// The language model's pass: the mode's own prompt, its level, or without a mode the settings'.
Result<std::string> run_enhancement(const AppHandle& app, const Settings& settings,
                                    const std::optional<Mode>& mode, const std::string& text) {
  AppState& state = *app.state();
  if (!state.llm) return err(not_available("The language model"));
  AppLlmHost host(app);
  const std::string& llm_id = settings.llm_model_id;
  const std::string& language = settings.language;
  if (!mode)
    return state.llm->enhance_text(host, llm_id, text, settings.enhancement_mode, language);
  if (mode->enhancement == ModeEnhancement::Custom)
    return state.llm->enhance_with_mode_prompt(host, llm_id, text, mode->prompt, language);
  auto level = mode->enhancement == ModeEnhancement::Full ? EnhancementMode::Full
                                                          : EnhancementMode::Punctuation;
  return state.llm->enhance_text(host, llm_id, text, level, language);
}

// Replaces `text` by its enhancement and tells the pages; on failure the text stays. True when
// the model's text is used.
bool enhance(const AppHandle& app, const Settings& settings, const std::optional<Mode>& mode,
             std::string& text) {
  log::info(kTarget, "Enhancing text with active mode...");
  app.emit("enhancing-started", kNoPayload);
  Result<std::string> r = run_enhancement(app, settings, mode, text);
  if (!r) {
    log::error(kTarget, "Enhancement failed, using original text: {}", r.error());
    emit_text(app, "enhancing-completed", text);
    return false;
  }
  log::info(kTarget, "Enhanced: '{}' -> '{}'", text, *r);
  emit_text(app, "enhancing-completed", *r);
  text = std::move(*r);
  return true;
}

void record_and_paste(const AppHandle& app, const std::string& text, const std::string& model_id,
                      bool enhanced, std::uint64_t dur) {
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

}  // namespace

void finish_dictation(const AppHandle& app, std::shared_ptr<Session> s) {
  AppState& state = *app.state();
  join_live_thread(*s);
  const std::uint64_t dur = recording::recording_duration_ms(s->samples->size(), s->sample_rate);
  const std::string model_id = copy_settings_model(state);

  std::optional<std::string> text = final_text(app, *s, model_id);
  if (!text) return;

  // One snapshot for the whole finish: the enhancement it decides on is the one it runs.
  const Settings settings = state.settings.copy();
  const std::optional<Mode> mode = modes::get_by_id(settings.active_mode_id);
  bool enhanced = false;
  if (enhancement_wanted(settings, mode) && !text->empty())
    enhanced = enhance(app, settings, mode, *text);

  record_and_paste(app, *text, model_id, enhanced, dur);
}

}  // namespace dictation
}  // namespace wendro

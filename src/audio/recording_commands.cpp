/*
 * Starting opens the shared capture on the configured device; stopping drains it, counts what the
 * take comes to at 16 kHz, and sends a text built from those counts to the history, to an event
 * and back to the caller. The audio mutex guards every use of the capture, and stopping releases
 * it before the resampling and the history write, so neither holds up other users of the capture.
 */
#include "src/audio/recording_commands.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "src/app/app_state.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/store/history.h"

namespace wendro::recording {

std::string recording_placeholder(std::string_view model_id, std::size_t samples_16k,
                                  std::size_t vocabulary_words) {
  return fmt::format("[Transcription from {} \u2014 {} samples at 16kHz, vocabulary: {} words]",
                     model_id, samples_16k, vocabulary_words);
}

std::uint64_t recording_duration_ms(std::uint64_t samples, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  // Multiplying first keeps the part below a second: 1000 samples at 48000 give 1000000 / 48000 =
  // 20, where dividing first would give 0.
  return samples * 1000u / sample_rate;
}

bool in_progress(AppState& state) {
  std::lock_guard lock(state.audio_mutex);
  return state.audio && state.audio->is_recording();
}

Status start_recording(AppState& state, const AppHandle& app) {
  // Held until the stream runs, so no other start slips in between the test and the start; the
  // settings lock is taken inside it (audio, then settings).
  std::lock_guard audio_lock(state.audio_mutex);
  if (state.audio->is_recording()) return err("Already recording");
  const std::string device = state.settings.get(&Settings::input_device);
  // An empty device name in the settings becomes nullopt, which selects the default input.
  auto started = state.audio->start(
      app, std::nullopt, device.empty() ? std::nullopt : std::optional<std::string>(device));
  if (!started) return started;
  app.emit("recording-started", kNoPayload);
  return {};
}

Result<std::string> stop_recording(AppState& state, const AppHandle& app) {
  CapturedAudio recording;
  {
    std::lock_guard audio_lock(state.audio_mutex);
    recording = state.audio->stop();
  }
  if (recording.samples.empty()) return err("No audio recorded");

  // Only the length is used; the resampled audio itself is dropped at once.
  const std::size_t samples_16k = resample_to_16k(recording.samples, recording.sample_rate).size();
  const std::string model_id = state.settings.copy().active_model_id;
  std::size_t words = 0;
  {
    std::lock_guard vocabulary_lock(state.vocabulary_mutex);
    words = state.vocabulary.size();
  }

  std::string text = recording_placeholder(model_id, samples_16k, words);
  // A failed history write is not the command's failure.
  (void)history::add(text, model_id, /*enhanced=*/false,
                     recording_duration_ms(recording.samples.size(), recording.sample_rate));
  app.emit("recording-stopped", payload_json(StreamingPartialPayload{text}));
  return text;
}

}  // namespace wendro::recording

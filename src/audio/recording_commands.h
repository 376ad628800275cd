// Bodies of the recording commands, which let a page record without the dictation hotkey. Neither
// runs a recogniser. They run on the asynchronous runtime and block it while they wait on a lock or
// while the stream opens or closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendro {

class AppHandle;
struct AppState;

namespace recording {

// A recording is in progress exactly while the capture's input stream is open. Takes the audio
// lock for the read only.
bool in_progress(AppState& state);

// Starts the capture on the configured input device; "Already recording" while any recording runs.
Status start_recording(AppState& state, const AppHandle& app);

// Stops whatever recording the capture holds, stores a descriptive placeholder in the history,
// emits "recording-stopped" and answers with the placeholder; "No audio recorded" when nothing was
// captured.
Result<std::string> stop_recording(AppState& state, const AppHandle& app);

// "[Transcription from {model} — {samples} samples at 16kHz, vocabulary: {words} words]"
std::string recording_placeholder(std::string_view model_id, std::size_t samples_16k,
                                  std::size_t vocabulary_words);

// Milliseconds of `samples` at `sample_rate`, truncated (0 at a rate of 0).
std::uint64_t recording_duration_ms(std::uint64_t samples, std::uint32_t sample_rate);

}  // namespace recording
}  // namespace wendro

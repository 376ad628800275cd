// Speech recognition for the dictation flows: the manager that loads the engine a model id needs
// (Parakeet TDT for whole recordings, the Parakeet end-of-utterance model for live streaming, or a
// whisper.cpp context), keeps at most one of them loaded, and drops it after `idleUnloadSecs`
// seconds without use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/app/app_state.h"
#include "src/store/json.h"

namespace wendro {

// Drops every U+0020 SPACE whose next code point is a combining sign of Devanagari, Bengali,
// Gurmukhi, Gujarati or Oriya: the recognisers put a space between a letter and its vowel sign.
// Everything else is copied unchanged.
std::string fix_combining_spaces(std::string_view text);

// A shared handle: copies reach the same engines, and the idle-unload thread keeps them alive on
// its own. Every operation may be called from any thread.
class TranscriberManager {
 public:
  enum class Engine { Tdt, Eou, Whisper };

  TranscriberManager();  // nothing loaded, both times 0

  // 16 kHz mono samples to text with the Parakeet TDT or Whisper model of `model_id`, loading it
  // first when another (or no) model is loaded. `sample_rate` is not consulted: the engines are
  // always told 16000. Schedules the idle unload (except for the two ids refused at once: an
  // unknown family and the streaming model).
  Result<std::string> transcribe(const AppHandle& app, const std::string& model_id,
                                 std::span<const float> samples, std::uint32_t sample_rate) const;

  // One chunk (2560 samples in the dictation flows) through the loaded streaming engine: the text
  // recognised during this call only. Never schedules an idle unload.
  Result<std::string> transcribe_chunk(std::span<const float> chunk) const;

  // Loads the streaming engine of `model_id` (and drops the others) unless it is loaded already.
  Status load_eou(const AppHandle& app, const std::string& model_id) const;

  // Feeds 1.28 s of silence to the streaming engine, so that the first chunk of a recording
  // already produces text.
  Status prepare_eou_for_recording() const;

  // Moves the first load off the dictation road: the streaming model is loaded and pre-warmed;
  // any other id is loaded by transcribing one second of silence, whose result (and failure) is
  // discarded.
  Status preload(const AppHandle& app, const std::string& model_id) const;

  // State as the idle unload sees it; for tests and diagnostics.
  std::optional<std::string> loaded_model_id() const;
  // The slots that hold an engine, in slot order (at most one when the manager is sound).
  std::vector<Engine> loaded_engines() const;
  std::uint64_t last_used_secs() const;
  std::uint64_t unload_scheduled_at() const;  // 0 = no idle-unload thread pending

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

namespace stt {

// File transcription and diarization are offered but not implemented: each answers a fixed text
// and the path is never opened.
Result<json::Json> transcribe_file(const std::string& path);
Result<json::Json> transcribe_with_diarization(const std::string& path);

}  // namespace stt
}  // namespace wendro

// The speech-output manager: the one object that reads text aloud. It owns the voice model while
// it is loaded, the audio output that is playing and the speaking flag the rest of the system
// polls. `speak` stops what plays, loads the model on first use, splits the text into sentences,
// synthesises them one by one and queues the audio, staying at most a few seconds ahead of what
// plays; playback goes on after it has returned, and its end is seen only through the flag. The
// model is dropped after `idleUnloadSecs` without use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_sink.h"
#include "src/store/json.h"
#include "base/result.h"
#include "src/tts/synthesis.h"

namespace wendro {

class AppHandle;

// What the manager needs of the running application. Its threads keep their own reference.
class TtsHost {
 public:
  virtual ~TtsHost() = default;
  // The folder of a model id; an error for an id that names no model folder.
  virtual Result<std::filesystem::path> model_dir(const std::string& model_id) const = 0;
  // `idleUnloadSecs` of the current settings; none while the application state is not there.
  virtual std::optional<std::uint64_t> idle_unload_secs() const = 0;
  // Broadcasts an event to every page; failures are ignored.
  virtual void emit(std::string_view event, std::string payload_json) const = 0;
  virtual platform::AudioOutput& audio_output() const = 0;
};

// A cheap shared handle: copies reach the same state, and the manager's threads keep it alive.
class TtsManager {
 public:
  TtsManager();  // nothing loaded, nothing playing

  // Reads `text` aloud with the model `model_id`, the voice `voice` (a style file of the model's
  // "voices" folder) and `speed` (given to the model unchanged). `language` is accepted and not
  // used: pronunciation is American English. Blocks for the loading and synthesis; returns once
  // every sentence is queued, or the error message. Synthesis waits while more than 5 seconds of
  // audio are left to play, so a long text returns when its last chunk is queued, that is, at
  // most those seconds and that chunk before its playback ends. A stop ends the wait at once.
  Status speak(std::shared_ptr<const TtsHost> host, const std::string& model_id,
               const std::string& text, const std::string& voice, float speed,
               const std::string& language) const;
  // Ends the current speech at once; safe at any time.
  void stop() const;
  bool is_speaking() const;

  // Makes sure the model of `model_id` is loaded.
  Status ensure_loaded(const TtsHost& host, const std::string& model_id) const;
  // Records the use and starts an idle-unload thread unless one is pending.
  void schedule_idle_unload(std::uint64_t idle_secs) const;

  // State as the tests see it.
  std::optional<std::string> loaded_model_id() const;
  std::uint64_t last_used_secs() const;
  std::uint64_t unload_scheduled_at() const;
  // How many times a model was loaded (each load of a new id counts).
  std::uint64_t loads() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace wendro

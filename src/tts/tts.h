// Speech output: the manager the commands and the read-aloud shortcut call. It is built at start-up
// into AppState like every manager; until the voice engine arrives each call answers that speech
// output is not available, so nothing is ever spoken and the speaking flag stays clear.
#pragma once

#include <string>

#include "base/result.h"
#include "src/app/app_state.h"
#include "src/store/json.h"

namespace wendro {

class TtsManager {
 public:
  // Lock-free read of the speaking flag.
  bool is_speaking() const;
  void stop();
  // Returns once the speech is queued; playback goes on while the speaking flag stays set.
  Status speak(const AppHandle& app, const std::string& model_id, const std::string& text,
               const std::string& voice, float speed, const std::string& language);
  // The VoiceInfo list as the pages read it.
  Result<json::Json> voices(const AppHandle& app);
};

}  // namespace wendro

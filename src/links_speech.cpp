// Speech output, as the commands reach it. Connect TtsManager and the voice list here.
#include "src/command_links.h"

namespace wendro::links {

std::shared_ptr<TtsManager> make_tts() { return nullptr; }

// Without a speech manager nothing is ever spoken.
bool is_speaking(AppState&) { return false; }

void stop_speaking(AppState&) {}

Status speak(const AppHandle&, const std::string&, const std::string&, const std::string&, float,
             const std::string&) {
  return err(not_connected("Speech output"));
}

Result<json::Json> tts_voices(const AppHandle&) { return err(not_connected("Speech output")); }

}  // namespace wendro::links

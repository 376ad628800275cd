#include "src/tts/tts.h"

namespace wendro {

namespace {
constexpr const char* kNotAvailable = "Speech output is not available in this build yet";
}  // namespace

bool TtsManager::is_speaking() const { return false; }

void TtsManager::stop() {}

Status TtsManager::speak(const AppHandle&, const std::string&, const std::string&,
                         const std::string&, float, const std::string&) {
  return err(kNotAvailable);
}

Result<json::Json> TtsManager::voices(const AppHandle&) { return err(kNotAvailable); }

}  // namespace wendro

// The speech-output manager in the running application.
#pragma once

#include <memory>

#include "src/tts/tts.h"
#include "src/tts/voices.h"

namespace wendro {

// What the manager needs of the running application: the catalog's model folders,
// `idleUnloadSecs` of its settings, its pages and its platform's audio output.
std::shared_ptr<const TtsHost> tts_host(const AppHandle& app);

namespace tts {

// The voices of the catalog's Kokoro model on disk, sorted by id, or the six defaults. Needs no
// application state and never fails.
std::vector<VoiceInfo> get_available_voices(const AppHandle& app);

}  // namespace tts

}  // namespace wendro

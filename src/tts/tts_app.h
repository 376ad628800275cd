// The speech-output manager in the running application.
#pragma once

#include <memory>

#include "src/tts/tts.h"

namespace wendro {

// What the manager needs of the running application: the catalog's model folders,
// `idleUnloadSecs` of its settings, its pages and its platform's audio output.
std::shared_ptr<const TtsHost> tts_host(const AppHandle& app);

}  // namespace wendro

// Real audio devices through PortAudio (its default host API: ALSA on Linux).
#pragma once

#include <memory>

#include "platform/audio_host.h"

namespace wendro::platform {

std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace wendro::platform

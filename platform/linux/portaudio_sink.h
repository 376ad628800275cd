// The default output device through PortAudio (its default host API: ALSA on Linux).
#pragma once

#include <memory>

#include "platform/audio_sink.h"

namespace wendro::platform {

std::unique_ptr<AudioOutput> make_portaudio_output();

}  // namespace wendro::platform

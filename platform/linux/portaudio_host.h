// Real audio devices through PortAudio (its default host API: ALSA on Linux).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_host.h"

namespace wendro::platform {

std::shared_ptr<AudioHost> make_portaudio_host();

// PortAudio's API is not thread-safe; every call outside the stream callbacks, input or output,
// goes through this. Recursive because a session may be released while a caller still holds it.
std::recursive_mutex& portaudio_api_mutex();
// PortAudio's message for an error code, with the host API's own text when it gave one.
std::string portaudio_error_text(int error);
// Quiets ALSA's and JACK's probing messages (once per process); call before Pa_Initialize.
void silence_portaudio_probe_chatter();

}  // namespace wendro::platform

// A sound file given to the virtual input device (WAV, MP3 or anything libsndfile knows): any
// bytes give samples with a usable format or an error.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/fake/fake_audio_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = wendro::fuzz::write_scratch("input.wav", wendro::fuzz::as_text(data, size));
  auto sound = wendro::platform::read_sound_file(path);
  if (sound.ok()) {
    const auto& c = sound->config;
    FUZZ_CHECK(c.channels != 0 && c.sample_rate != 0 && sound->samples.size() % c.channels == 0);
  }
  (void)wendro::platform::read_sound_file_config(path);
  return 0;
}

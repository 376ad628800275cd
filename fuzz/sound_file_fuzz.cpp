// A sound file given to the virtual input device (WAV, MP3 or anything libsndfile knows): any
// bytes give samples with a usable format or an error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fake/fake_audio_host.h"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path p = [] {
    std::string dir = "/dev/shm/wendro-fuzz-sound-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return std::filesystem::path(dir) / "input.wav";
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(scratch().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto sound = wendro::platform::read_sound_file(scratch());
  if (sound.ok()) {
    const auto& c = sound->config;
    if (c.channels == 0 || c.sample_rate == 0 || sound->samples.size() % c.channels != 0)
      __builtin_trap();
  }
  (void)wendro::platform::read_sound_file_config(scratch());
  return 0;
}

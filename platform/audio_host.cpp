/*
 * Picks the audio input backend from the environment. A non-empty input file variable leads to a
 * fake host with one file-playing device as its default, and otherwise the PortAudio host is made.
 * Bad mode or buffer settings don't stop the host from being built: they travel in the device's
 * options as an error text, which its calls then return.
 */
#include "platform/audio_host.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/fake/fake_audio_host.h"
#include "platform/linux/portaudio_host.h"

namespace wendro::platform {

namespace {

// Unset and empty variables both come back as an empty view, so callers treat them alike.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::shared_ptr<AudioHost> make_virtual_input_host(std::string_view file) {
  FileInputDevice::Options options;
  options.file = std::string(file);

  std::string_view mode = env("WENDRO_AUDIO_INPUT_MODE");
  if (mode == "instant") {
    options.pacing = FilePacing::Instant;
  } else if (mode.empty() || mode == "realtime") {
    options.pacing = FilePacing::RealTime;
  } else {
    options.setup_error = "WENDRO_AUDIO_INPUT_MODE must be \"realtime\" or \"instant\", not \"" +
                          std::string(mode) + "\"";
  }

  std::string_view frames = env("WENDRO_AUDIO_INPUT_FRAMES");
  if (!frames.empty()) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(frames.data(), frames.data() + frames.size(), n);
    // The end check refuses trailing text: "512x" parses as 512 but stops before the "x".
    if (ec != std::errc() || end != frames.data() + frames.size() || n == 0 || n > (1u << 24))
      options.setup_error =
          "WENDRO_AUDIO_INPUT_FRAMES must be a whole number from 1 to 16777216, "
          "not \"" +
          std::string(frames) + "\"";
    else
      options.frames_per_buffer = n;
  }

  auto host = std::make_shared<FakeAudioHost>();
  host->add_device(std::make_shared<FileInputDevice>(std::move(options)), /*make_default=*/true);
  return host;
}

}  // namespace

std::shared_ptr<AudioHost> make_audio_host() {
  std::string_view file = env("WENDRO_AUDIO_INPUT_FILE");
  if (!file.empty()) return make_virtual_input_host(file);
  return make_portaudio_host();
}

std::shared_ptr<AudioHost> default_audio_host() {
  static std::once_flag once;
  static std::shared_ptr<AudioHost> host;
  // The environment is read during the first successful call, so later changes to it have no
  // effect.
  std::call_once(once, [] { host = make_audio_host(); });
  return host;
}

}  // namespace wendro::platform

// Audio input seam: devices that can record, their default configuration and input streams with a
// data callback. Backends: PortAudio (real devices) and a virtual device that plays a sound file.
// Application code sees only this header; `default_audio_host()` picks the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace wendro::platform {

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Called on the audio thread for every buffer: interleaved 32-bit float frames, `sample_count`
// samples in all (frames × channels; a backend may deliver a partial last frame).
using InputDataCallback = std::function<void(const float* samples, std::size_t sample_count)>;
// Called when the stream fails after it was built (device gone, driver error). The stream stays
// open until its owner drops it.
using StreamErrorCallback = std::function<void(const std::string& message)>;

// An open input stream. Dropping it closes the stream; once the destructor has returned, neither
// callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual Result<std::string> name() const = 0;
  // Empty for a device that can only play.
  virtual Result<std::vector<StreamConfig>> supported_input_configs() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  // The samples reach `on_data` as 32-bit floats whatever the device's native format.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  InputDataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

using AudioDevicePtr = std::shared_ptr<AudioDevice>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every device of the host, in its enumeration order.
  virtual Result<std::vector<AudioDevicePtr>> devices() = 0;
  // The system's default input device; null when there is none.
  virtual AudioDevicePtr default_input_device() = 0;

  // The devices that report at least one input configuration, in enumeration order. A device whose
  // configurations cannot be read counts as having none.
  Result<std::vector<AudioDevicePtr>> input_devices();
};

// Chosen from the environment: with WENDRO_AUDIO_INPUT_FILE=<sound file> a host whose only (and
// default) device is the virtual input playing that file (in real time, then silence; with
// WENDRO_AUDIO_INPUT_MODE=instant all of it at once; WENDRO_AUDIO_INPUT_FRAMES sets the frames per
// buffer); otherwise PortAudio.
std::shared_ptr<AudioHost> make_audio_host();

// The process's host, made by make_audio_host() on first use.
std::shared_ptr<AudioHost> default_audio_host();

// Name of the virtual input device.
inline constexpr const char* kVirtualInputName = "Wendro Virtual Input";

}  // namespace wendro::platform

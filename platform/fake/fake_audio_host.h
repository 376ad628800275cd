// In-process audio backends: a scriptable host and device for tests, and the virtual input device
// that plays a sound file (any rate, channel count and buffer size) for headless runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace wendro::platform {

// A host whose device list and default device the test sets.
class FakeAudioHost : public AudioHost {
 public:
  void add_device(AudioDevicePtr device, bool make_default = false);
  // The device is unplugged: gone from the list, and no longer the default.
  void remove_device(const AudioDevicePtr& device);
  void set_default(AudioDevicePtr device);  // null: no default input device
  // A non-empty text makes devices() fail with it.
  void fail_enumeration(std::string message);

  Result<std::vector<AudioDevicePtr>> devices() override;
  AudioDevicePtr default_input_device() override;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<AudioDevicePtr> devices_;
  AudioDevicePtr default_;
  std::string enumeration_error_;
};

// A device fed by the test: push() runs the data callback of every playing stream on the caller's
// thread, so a test decides exactly which buffers arrive.
class FakeInputDevice : public AudioDevice {
 public:
  struct Options {
    std::string name;
    StreamConfig config{48000, 1};
    bool input = true;              // false: an output-only device (no input configurations)
    std::string name_error;         // non-empty: name() fails with it
    std::string config_error;       // non-empty: default_input_config() fails with it
    std::string build_error;        // non-empty: build_input_stream() fails with it
    std::string play_error;         // non-empty: play() fails with it
    std::function<void()> on_play;  // runs inside play(), before it answers
  };

  explicit FakeInputDevice(Options options);
  ~FakeInputDevice() override;

  void set_options(Options options);
  Options options() const;

  // Delivers one buffer to every playing stream; returns how many streams received it.
  int push(const float* samples, std::size_t count);
  int push(const std::vector<float>& samples) { return push(samples.data(), samples.size()); }
  // Reports a stream failure to every open stream's error callback.
  void report_error(const std::string& message);
  // The device is unplugged mid-recording: every open stream hears `message` through its error
  // callback and gets no more buffers, and building a new stream fails with it.
  void vanish(const std::string& message = "The audio device is no longer available");

  int open_streams() const;  // built and not yet dropped
  int playing_streams() const;
  StreamConfig last_config() const;  // of the stream built last

  Result<std::string> name() const override;
  Result<std::vector<StreamConfig>> supported_input_configs() const override;
  Result<StreamConfig> default_input_config() const override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

enum class FilePacing {
  RealTime,  // one buffer per buffer period, then silence for as long as the stream stays open
  Instant,   // the whole file as fast as the callback takes it, then nothing
};

// The virtual input device: plays a sound file read with libsndfile at the file's own rate and
// channel count, `frames_per_buffer` frames per callback, on its own thread.
class FileInputDevice : public AudioDevice {
 public:
  struct Options {
    std::string name = kVirtualInputName;
    std::filesystem::path file;
    FilePacing pacing = FilePacing::RealTime;
    std::size_t frames_per_buffer = 512;
    std::string setup_error;  // non-empty: a configuration mistake reported by every call
  };

  explicit FileInputDevice(Options options);

  Result<std::string> name() const override;
  Result<std::vector<StreamConfig>> supported_input_configs() const override;
  Result<StreamConfig> default_input_config() const override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override;

 private:
  Options options_;
};

// Reads a whole sound file as interleaved floats; also used by tests.
struct SoundFile {
  StreamConfig config;
  std::vector<float> samples;  // interleaved
};
Result<SoundFile> read_sound_file(const std::filesystem::path& file);
Result<StreamConfig> read_sound_file_config(const std::filesystem::path& file);

}  // namespace wendro::platform

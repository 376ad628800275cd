// The audio backends: the virtual input device playing sound files, the host chosen from the
// environment, and PortAudio on a machine that may have no sound hardware at all.
#include "platform/audio_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fake/fake_audio_host.h"
#include "platform/linux/portaudio_host.h"

namespace wendro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Drives the virtual input device, the choice of host from the environment, and PortAudio. A ramp
// file written into a TempDir reaches a device through file_options or through variables set by
// ScopedEnv, and the device's stream calls a Collector that gathers samples, buffer sizes and
// arrival times. The order matters: build the stream, play, wait for a number of samples, drop the
// stream, then read the collector's lists under its mutex. As a ramp sample's value tells its
// position, a lost, repeated or reordered one shows up.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test processes running at the same time apart, and the counter does so
    // for directories within one process.
    path_ = fs::temp_directory_path() /
            ("wendro-audio-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A float WAV whose sample n (interleaved) is n / 65536, so order and completeness can be checked.
fs::path write_ramp_wav(const fs::path& dir, std::uint32_t rate, int channels, int frames) {
  fs::path file = dir / ("ramp_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
  // Dividing by a power of two loses nothing in a float while i stays below 2^24, so the tests can
  // compare for equality. The longest ramp here, 2000 frames of 6 channels, ends at 11999 / 65536,
  // about 0.18.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 65536.0f;
  sf_writef_float(f, samples.data(), frames);
  sf_close(f);
  return file;
}

// Options of a virtual input device playing `file`.
FileInputDevice::Options file_options(const fs::path& file, FilePacing pacing = FilePacing::Instant,
                                      std::size_t frames_per_buffer = 512) {
  FileInputDevice::Options o;
  o.file = file;
  o.pacing = pacing;
  o.frames_per_buffer = frames_per_buffer;
  return o;
}

// Collects what a stream delivers, with the arrival time of every buffer.
struct Collector {
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<std::size_t> sizes;
  std::vector<std::chrono::steady_clock::time_point> times;

  InputDataCallback callback() {
    // The callback keeps a pointer to this collector, which must therefore outlive the stream. The
    // tests declare it before the stream, so the stream is destroyed first even when an ASSERT
    // returns early.
    return [this](const float* data, std::size_t n) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), data, data + n);
      sizes.push_back(n);
      times.push_back(std::chrono::steady_clock::now());
    };
  }
  std::size_t total() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  bool wait_for_total(std::size_t n, std::chrono::milliseconds timeout = 60s) {  // against a hang
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (total() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    // One last look, for samples that arrived during the final sleep.
    return total() >= n;
  }
};

TEST(FileInputDevice, PlaysAnyRateChannelCountAndBufferSizeInstantly) {
  TempDir dir;
  struct Case {
    std::uint32_t rate;
    int channels;
    std::size_t frames_per_buffer;
  };
  const int frames = 2000;
  for (Case c :
       {Case{8000, 1, 1}, Case{44100, 2, 512}, Case{48000, 6, 480}, Case{22050, 3, 4096}}) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.channels << " ch, " << c.frames_per_buffer << " frames");
    FileInputDevice device(file_options(write_ramp_wav(dir.path(), c.rate, c.channels, frames),
                                        FilePacing::Instant, c.frames_per_buffer));
    auto config = device.default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, c.rate);
    EXPECT_EQ(config->channels, c.channels);

    Collector got;
    auto stream = device.build_input_stream(*config, got.callback(), [](const std::string&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    const std::size_t total = static_cast<std::size_t>(frames) * c.channels;
    ASSERT_TRUE(got.wait_for_total(total));
    std::this_thread::sleep_for(20ms);  // nothing follows the file in instant mode
    stream->reset();

    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.samples.size(), total);
    for (std::size_t i = 0; i < total; ++i)
      ASSERT_EQ(got.samples[i], static_cast<float>(i) / 65536.0f) << "sample " << i;
    // Stereo with 512 frames gives 1024 samples a buffer: the file's 4000 samples come as three
    // full buffers and one of 4000 - 3 * 1024 = 928. With 4096 frames of 3 channels the whole file
    // is one short buffer of 6000.
    const std::size_t per_buffer = c.frames_per_buffer * c.channels;
    for (std::size_t k = 0; k + 1 < got.sizes.size(); ++k) EXPECT_EQ(got.sizes[k], per_buffer);
    EXPECT_EQ(got.sizes.back(), total - per_buffer * (got.sizes.size() - 1));
  }
}

TEST(FileInputDevice, RealTimePacingThenSilenceUntilDropped) {
  TempDir dir;
  // 0.1 s at 16 kHz in buffers of 10 ms.
  FileInputDevice device(
      file_options(write_ramp_wav(dir.path(), 16000, 1, 1600), FilePacing::RealTime, 160));
  Collector got;
  auto stream = device.build_input_stream({16000, 1}, got.callback(), [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  // Taken before play, so it cannot be later than the stream's own start. 160 frames at 16000 Hz
  // last 10 ms, so buffer k is due after 10 * (k + 1) ms; with the 1 ms allowance the first may
  // not come before 9 ms.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->play());
  // Ten buffers of the file and five of silence, 2400 samples together, show that the stream goes
  // on past the end of the file.
  ASSERT_TRUE(got.wait_for_total(1600 + 5 * 160));
  stream->reset();
  std::size_t after_drop = got.total();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(got.total(), after_drop) << "a dropped stream must not deliver";

  // Taken after the last call of total(), which locks the same mutex; one thread must not lock a
  // std::mutex twice.
  std::lock_guard lock(got.mutex);
  // A buffer is handed over only once its time has passed; a loaded machine can only be later.
  for (std::size_t k = 0; k < got.times.size(); ++k)
    EXPECT_GE(got.times[k] - t0, std::chrono::microseconds(10000 * (k + 1)) - 1ms) << k;
  for (std::size_t i = 0; i < 1600; ++i) ASSERT_EQ(got.samples[i], i / 65536.0f);
  for (std::size_t i = 1600; i < got.samples.size(); ++i) ASSERT_EQ(got.samples[i], 0.0f);
  for (std::size_t n : got.sizes) EXPECT_EQ(n, 160u);
}

TEST(FileInputDevice, ReportsUnusableFilesAndSettings) {
  TempDir dir;
  fs::path missing = dir.path() / "missing.wav";
  // Making a device for a missing file succeeds; the failure appears when its configuration is
  // asked for, with the path in the message.
  FileInputDevice absent(file_options(missing));
  auto config = absent.default_input_config();
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error(), HasSubstr(missing.string()));
  EXPECT_FALSE(absent.supported_input_configs());
  EXPECT_TRUE(absent.name());  // still listed by name; only its configuration fails

  fs::path not_sound = dir.path() / "notes.wav";
  { std::ofstream(not_sound) << "not a sound file"; }
  EXPECT_FALSE(FileInputDevice(file_options(not_sound)).default_input_config());

  fs::path ramp = write_ramp_wav(dir.path(), 16000, 1, 100);
  // The file is 16000 Hz mono, so a request for 48000 Hz stereo is refused, not converted, and the
  // message names the file's own rate.
  auto wrong = FileInputDevice(file_options(ramp))
                   .build_input_stream(
                       {48000, 2}, [](auto, auto) {}, [](auto&) {});
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error(), HasSubstr("16000 Hz"));

  EXPECT_FALSE(FileInputDevice(file_options(ramp, FilePacing::Instant, 0)).default_input_config());
  auto bad = file_options(ramp);
  bad.setup_error = "bad setting";
  auto setup = FileInputDevice(bad).default_input_config();
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "bad setting");
}

TEST(FileInputDevice, ReadsCompressedSpeech) {
  auto sound = read_sound_file(fs::path(WENDRO_SAMPLES_DIR) / "jfk.mp3");
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(sound->config.sample_rate, 16000u);
  EXPECT_EQ(sound->config.channels, 1);
  EXPECT_GT(sound->samples.size(), 16000u * 10);
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // unset variable is kept as nullopt, distinct from an empty one, so that the destructor can
    // remove it again.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Goes backwards, so that a variable set twice ends with the value saved first, the one from
    // before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(MakeAudioHost, InputFileMakesTheVirtualDeviceTheOnlyAndDefaultInput) {
  TempDir dir;
  ScopedEnv env;
  env.set("WENDRO_AUDIO_INPUT_FILE", write_ramp_wav(dir.path(), 44100, 2, 441).string());
  env.set("WENDRO_AUDIO_INPUT_MODE", "instant");
  env.set("WENDRO_AUDIO_INPUT_FRAMES", "100");
  auto host = make_audio_host();
  auto inputs = host->input_devices();
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->size(), 1u);
  EXPECT_EQ(*(*inputs)[0]->name(), kVirtualInputName);
  auto device = host->default_input_device();
  ASSERT_EQ(device, (*inputs)[0]);

  Collector got;
  auto stream = device->build_input_stream({44100, 2}, got.callback(), [](auto&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(got.wait_for_total(882));
  stream->reset();
  std::lock_guard lock(got.mutex);
  // 441 stereo frames are 882 samples. At 100 frames a buffer that makes four buffers of 200 and a
  // last one of 82.
  EXPECT_THAT(got.sizes, ::testing::ElementsAre(200, 200, 200, 200, 82));
}

TEST(MakeAudioHost, BadSettingsOfTheVirtualDeviceAreClearErrors) {
  TempDir dir;
  fs::path file = write_ramp_wav(dir.path(), 16000, 1, 16);
  struct Case {
    const char* var;
    const char* value;
  };
  // The values fail in different ways: an unknown mode, a zero, a number with a letter after it
  // and a number beyond 64 bits.
  for (Case c : {Case{"WENDRO_AUDIO_INPUT_MODE", "fast"}, Case{"WENDRO_AUDIO_INPUT_FRAMES", "0"},
                 Case{"WENDRO_AUDIO_INPUT_FRAMES", "12x"},
                 Case{"WENDRO_AUDIO_INPUT_FRAMES", "99999999999999999999"}}) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    // Made anew in each round, so its destructor takes the bad value away before the next case.
    ScopedEnv env;
    env.set("WENDRO_AUDIO_INPUT_FILE", file.string());
    env.set(c.var, c.value);
    // The pointer to the host is a temporary and gone after this statement, so the device must
    // work without it. A bad setting still gives a device, and the error waits in its
    // configuration.
    auto device = make_audio_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    auto config = device->default_input_config();
    ASSERT_FALSE(config);
    EXPECT_THAT(config.error(), HasSubstr(c.var));
    EXPECT_THAT(config.error(), HasSubstr(c.value));
  }
}

// Whatever hardware the machine has (this one has none), the real backend answers at once and
// never crashes; without hardware it has no default input and lists no input device.
TEST(PortAudioHost, AnswersWithOrWithoutSoundHardware) {
  auto host = make_portaudio_host();
  testing::internal::CaptureStderr();
  auto all = host->devices();
  auto inputs = host->input_devices();
  auto device = host->default_input_device();
  // Ends the capture, which works on the file descriptor and so also catches what C libraries
  // print.
  std::string chatter = testing::internal::GetCapturedStderr();
  EXPECT_THAT(chatter, ::testing::Not(HasSubstr("ALSA lib")))
      << "the probing of absent cards is quieted";

  // Failing to list devices is allowed but needs a message. The check on inputs comes after this
  // return, so a machine without a working sound system is not held to it.
  if (!all) {
    EXPECT_FALSE(all.error().empty());
    return;
  }
  ASSERT_TRUE(inputs);
  for (auto& d : *all) {
    (void)d->name();
    (void)d->supported_input_configs();
  }
  if (!device) {
    SUCCEED() << "no default input device";
    return;
  }
  // A default device may still fail to give a configuration, so the limit of one or two channels
  // applies just when it does.
  auto config = device->default_input_config();
  if (config) {
    EXPECT_GT(config->channels, 0);
    EXPECT_LE(config->channels, 2);
  }
}

}  // namespace
}  // namespace wendro::platform

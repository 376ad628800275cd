/*
 * Implements audio input without hardware, in two ways. The scriptable device keeps its state in a
 * block shared with its streams, and a push runs their data callbacks on the caller's thread once
 * they are playing. The file device loads a whole sound file when a stream is built, and play()
 * starts a thread that cuts it into buffers and hands them to the callback. In both, destroying a
 * stream waits for a callback under way, so a callback must not drop its own stream.
 */
#include "platform/fake/fake_audio_host.h"

#include <fmt/format.h>
#include <fmt/std.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace wendro::platform {

// ---------------------------------------------------------------------------------------- host

void FakeAudioHost::add_device(AudioDevicePtr device, bool make_default) {
  std::lock_guard lock(mutex_);
  // Copy before the move on the next line, which leaves `device` null.
  if (make_default) default_ = device;
  devices_.push_back(std::move(device));
}

void FakeAudioHost::remove_device(const AudioDevicePtr& device) {
  std::lock_guard lock(mutex_);
  std::erase(devices_, device);
  if (default_ == device) default_ = nullptr;
}

void FakeAudioHost::set_default(AudioDevicePtr device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
}

void FakeAudioHost::fail_enumeration(std::string message) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(message);
}

Result<std::vector<AudioDevicePtr>> FakeAudioHost::devices() {
  std::lock_guard lock(mutex_);
  if (!enumeration_error_.empty()) return err(enumeration_error_);
  // Hands out a copy of the list, so the caller can walk it without the lock while devices are
  // added or removed.
  return devices_;
}

AudioDevicePtr FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  return default_;
}

// ------------------------------------------------------------------------- scriptable device

namespace {

// Declared ahead because Shared holds pointers to streams, while the stream's own definition needs
// Shared.
struct FakeInputStream;

}  // namespace

// Owned jointly by the device and its streams, so a stream can outlive its device. The two mutexes
// are never held together here, which leaves no lock order to get wrong.
struct FakeInputDevice::Shared {
  mutable std::mutex state_mutex;  // guards options and last_config
  Options options;
  StreamConfig last_config;

  // Held while callbacks run and while a stream registers or leaves, so that a dropped stream
  // never sees another callback.
  mutable std::mutex delivery_mutex;  // guards streams and each stream's `playing`
  std::vector<FakeInputStream*> streams;
};

namespace {

struct FakeInputStream : InputStream {
  FakeInputStream(std::shared_ptr<FakeInputDevice::Shared> shared, InputDataCallback on_data,
             StreamErrorCallback on_error)
      : shared(std::move(shared)), on_data(std::move(on_data)), on_error(std::move(on_error)) {
    std::lock_guard lock(this->shared->delivery_mutex);
    // The list holds a plain pointer, so the stream must stay at this address until its destructor
    // takes it out.
    this->shared->streams.push_back(this);
  }
  ~FakeInputStream() override {
    // Blocks while push() or an error report is running callbacks. The mutex is not recursive, so
    // dropping a stream from inside one of those callbacks would deadlock.
    std::lock_guard lock(shared->delivery_mutex);
    std::erase(shared->streams, this);
  }
  Status play() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(shared->state_mutex);
      // Copied out so that the hook runs with no lock held and may itself call set_options() or
      // vanish().
      hook = shared->options.on_play;
    }
    if (hook) hook();
    {
      // Read after the hook has run, so a play_error set by the hook already makes this call fail.
      std::lock_guard lock(shared->state_mutex);
      if (!shared->options.play_error.empty()) return err(shared->options.play_error);
    }
    std::lock_guard lock(shared->delivery_mutex);
    playing = true;
    return {};
  }

  std::shared_ptr<FakeInputDevice::Shared> shared;
  InputDataCallback on_data;
  StreamErrorCallback on_error;
  bool playing = false;  // guarded by shared->delivery_mutex
};

}  // namespace

FakeInputDevice::FakeInputDevice(Options options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

FakeInputDevice::~FakeInputDevice() = default;

void FakeInputDevice::set_options(Options options) {
  std::lock_guard lock(shared_->state_mutex);
  shared_->options = std::move(options);
}

FakeInputDevice::Options FakeInputDevice::options() const {
  std::lock_guard lock(shared_->state_mutex);
  return shared_->options;
}

int FakeInputDevice::push(const float* samples, std::size_t count) {
  std::lock_guard lock(shared_->delivery_mutex);
  int delivered = 0;
  for (FakeInputStream* s : shared_->streams) {
    // Streams that were built but not started are skipped: with two open and one playing, the
    // result is 1.
    if (!s->playing) continue;
    s->on_data(samples, count);
    ++delivered;
  }
  return delivered;
}

void FakeInputDevice::report_error(const std::string& message) {
  std::lock_guard lock(shared_->delivery_mutex);
  // Unlike push(), this also reaches streams that are not playing, and it leaves `playing` as it
  // was.
  for (FakeInputStream* s : shared_->streams) s->on_error(message);
}

void FakeInputDevice::vanish(const std::string& message) {
  {
    std::lock_guard lock(shared_->state_mutex);
    // Set before the streams are told, so an error callback that tries to build a new stream is
    // refused here. It gets its error before the stream constructor would wait for delivery_mutex,
    // which is held during the callback. The message must not be empty, since an empty build_error
    // means no failure.
    shared_->options.build_error = message;
  }
  std::lock_guard lock(shared_->delivery_mutex);
  for (FakeInputStream* s : shared_->streams) {
    s->on_error(message);
    s->playing = false;
  }
}

int FakeInputDevice::open_streams() const {
  std::lock_guard lock(shared_->delivery_mutex);
  return static_cast<int>(shared_->streams.size());
}

int FakeInputDevice::playing_streams() const {
  std::lock_guard lock(shared_->delivery_mutex);
  return static_cast<int>(std::count_if(shared_->streams.begin(), shared_->streams.end(),
                                        [](const FakeInputStream* s) { return s->playing; }));
}

StreamConfig FakeInputDevice::last_config() const {
  std::lock_guard lock(shared_->state_mutex);
  return shared_->last_config;
}

Result<std::string> FakeInputDevice::name() const {
  std::lock_guard lock(shared_->state_mutex);
  if (!shared_->options.name_error.empty()) return err(shared_->options.name_error);
  return shared_->options.name;
}

Result<std::vector<StreamConfig>> FakeInputDevice::supported_input_configs() const {
  std::lock_guard lock(shared_->state_mutex);
  // Checked before config_error: an output-only device reports an empty list even when a
  // configuration error is set.
  if (!shared_->options.input) return std::vector<StreamConfig>{};
  if (!shared_->options.config_error.empty()) return err(shared_->options.config_error);
  return std::vector<StreamConfig>{shared_->options.config};
}

Result<StreamConfig> FakeInputDevice::default_input_config() const {
  std::lock_guard lock(shared_->state_mutex);
  if (!shared_->options.input) return err("The device does not support input");
  if (!shared_->options.config_error.empty()) return err(shared_->options.config_error);
  return shared_->options.config;
}

Result<std::unique_ptr<InputStream>> FakeInputDevice::build_input_stream(
    const StreamConfig& config, InputDataCallback on_data, StreamErrorCallback on_error) {
  {
    std::lock_guard lock(shared_->state_mutex);
    if (!shared_->options.build_error.empty()) return err(shared_->options.build_error);
    // Recorded once build_error has let the call through, so a refused build leaves the previous
    // value. The requested configuration is not compared with the one in the options.
    shared_->last_config = config;
  }
  return std::unique_ptr<InputStream>(
      std::make_unique<FakeInputStream>(shared_, std::move(on_data), std::move(on_error)));
}

// -------------------------------------------------------------------------------- sound files

namespace {

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

Result<SndFilePtr> open_sound_file(const std::filesystem::path& file, SF_INFO& info) {
  // libsndfile wants the format field zeroed before opening a file for reading.
  info = {};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  // There is no handle to ask after a failed open, so the null argument fetches the library's
  // error for that open.
  if (!f) return err(fmt::format("cannot read {}: {}", file, sf_strerror(nullptr)));
  // The upper limit keeps the later cast to 16 bits exact: 65537 channels would otherwise turn
  // into 1.
  if (info.samplerate <= 0 || info.channels <= 0 || info.channels > 0xFFFF) {
    // No SndFilePtr owns the handle yet, so it has to be closed by hand on this path.
    sf_close(f);
    return err(fmt::format("cannot read {}: {} Hz, {} channel(s) is not a usable format", file,
                           info.samplerate, info.channels));
  }
  return SndFilePtr(f);
}

}  // namespace

Result<StreamConfig> read_sound_file_config(const std::filesystem::path& file) {
  SF_INFO info;
  auto f = open_sound_file(file, info);
  if (!f) return err(f.error());
  return StreamConfig{static_cast<std::uint32_t>(info.samplerate),
                      static_cast<std::uint16_t>(info.channels)};
}

Result<SoundFile> read_sound_file(const std::filesystem::path& file) {
  SF_INFO info;
  auto f = open_sound_file(file, info);
  if (!f) return err(f.error());
  SoundFile out;
  out.config = {static_cast<std::uint32_t>(info.samplerate),
                static_cast<std::uint16_t>(info.channels)};
  // Read in blocks: some formats (compressed ones) do not know their frame count in advance.
  const sf_count_t block = 65536;
  // One float per sample, not per frame: a stereo file needs 65536 × 2 = 131072 of them.
  std::vector<float> tmp(static_cast<std::size_t>(block) * info.channels);
  for (;;) {
    // Counts in frames, hence the multiplication by the channel count when the samples are
    // appended.
    sf_count_t got = sf_readf_float(f->get(), tmp.data(), block);
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), tmp.begin(), tmp.begin() + got * info.channels);
  }
  // A read of zero frames can mean the end of the file or a decoding error. The check tells them
  // apart, so a file broken halfway fails instead of coming back shortened.
  if (sf_error(f->get()) != SF_ERR_NO_ERROR)
    return err(fmt::format("cannot read {}: {}", file, sf_strerror(f->get())));
  return out;
}

// ------------------------------------------------------------------------ virtual input device

namespace {

// Plays a loaded sound from its own thread. The mutex covers just the closing flag and is released
// before the data callback runs, so a slow callback does not hold up the destructor until the
// join.
class FileStream : public InputStream {
 public:
  FileStream(SoundFile sound, FilePacing pacing, std::size_t frames_per_buffer,
             InputDataCallback on_data)
      : sound_(std::move(sound)),
        pacing_(pacing),
        frames_per_buffer_(frames_per_buffer),
        on_data_(std::move(on_data)) {}

  ~FileStream() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the thread cannot miss it between testing the flag and going
      // to sleep.
      closing_ = true;
    }
    wake_.notify_all();
    // The join is what guarantees that no callback runs after destruction. A stream that was never
    // played has no thread to join.
    if (thread_.joinable()) thread_.join();
  }

  Status play() override {
    // A finished thread stays joinable until it is joined, so a second play() does nothing even
    // after an instant run has ended; the file is not started again.
    if (thread_.joinable()) return {};
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    const std::size_t channels = sound_.config.channels;
    const std::size_t per_buffer = frames_per_buffer_ * channels;
    // For 512 frames at 48000 Hz this is about 10.7 ms.
    const auto period = std::chrono::duration<double>(static_cast<double>(frames_per_buffer_) /
                                                      sound_.config.sample_rate);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<float> silence;
    for (std::size_t k = 0;; ++k) {
      if (pacing_ == FilePacing::RealTime) {
        // A real device hands a buffer over once it has been captured; absolute deadlines keep
        // the pace from drifting.
        auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            period * static_cast<double>(k + 1));
        std::unique_lock lock(mutex_);
        // Returns true as soon as the stream is closing, which ends the thread without waiting out
        // the period; false means the deadline has come and the buffer is due.
        if (wake_.wait_until(lock, due, [this] { return closing_; })) return;
      } else {
        std::lock_guard lock(mutex_);
        if (closing_) return;
      }
      const std::size_t offset = k * per_buffer;
      if (offset < sound_.samples.size()) {
        // The last buffer may be short. With 512 stereo frames a buffer is 1024 samples, so for
        // 2500 samples the one at offset 2048 carries 452, without padding.
        std::size_t n = std::min(per_buffer, sound_.samples.size() - offset);
        on_data_(sound_.samples.data() + offset, n);
      } else if (pacing_ == FilePacing::RealTime) {
        // Past the end, full buffers of zeros keep coming at the same pace until the stream is
        // dropped.
        silence.assign(per_buffer, 0.0f);
        on_data_(silence.data(), silence.size());
      } else {
        return;
      }
    }
  }

  SoundFile sound_;
  FilePacing pacing_;
  std::size_t frames_per_buffer_;
  InputDataCallback on_data_;
  std::mutex mutex_;  // guards closing_
  std::condition_variable wake_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

FileInputDevice::FileInputDevice(Options options) : options_(std::move(options)) {}

Result<std::string> FileInputDevice::name() const { return options_.name; }

Result<std::vector<StreamConfig>> FileInputDevice::supported_input_configs() const {
  auto config = default_input_config();
  if (!config) return err(config.error());
  return std::vector<StreamConfig>{*config};
}

Result<StreamConfig> FileInputDevice::default_input_config() const {
  if (!options_.setup_error.empty()) return err(options_.setup_error);
  if (options_.frames_per_buffer == 0) return err("the buffer size must be at least one frame");
  // Opens the file anew on every call, so a missing or unreadable file shows up here as an error.
  return read_sound_file_config(options_.file);
}

Result<std::unique_ptr<InputStream>> FileInputDevice::build_input_stream(
    const StreamConfig& config, InputDataCallback on_data, StreamErrorCallback /*on_error*/) {
  if (!options_.setup_error.empty()) return err(options_.setup_error);
  if (options_.frames_per_buffer == 0) return err("the buffer size must be at least one frame");
  // Everything is decoded before the stream exists, so read errors surface from this call and
  // playback needs no error callback. The cost is the whole file in memory per stream.
  auto sound = read_sound_file(options_.file);
  if (!sound) return err(sound.error());
  // Nothing resamples or remixes, so the caller has to ask for exactly the file's rate and channel
  // count, as default_input_config() gives them.
  if (config.sample_rate != sound->config.sample_rate || config.channels != sound->config.channels)
    return err(fmt::format("the file plays at {} Hz with {} channel(s) only, not {} Hz with {}",
                           sound->config.sample_rate, sound->config.channels, config.sample_rate,
                           config.channels));
  return std::unique_ptr<InputStream>(std::make_unique<FileStream>(
      std::move(*sound), options_.pacing, options_.frames_per_buffer, std::move(on_data)));
}

}  // namespace wendro::platform

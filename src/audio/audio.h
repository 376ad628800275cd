// Microphone capture: mono 32-bit float samples at the input device's own rate, an "audio-level"
// event for every buffer, an optional channel of 16 kHz chunks, and the resampler to 16 kHz.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/audio_host.h"
#include "src/app/event_sink.h"

namespace wendro {

class AppHandle;

// A channel of sample lists with one receiving end. The capture callback sends on it, so send()
// never blocks.
class SampleSender;
class SampleReceiver;
std::pair<SampleSender, SampleReceiver> make_sample_channel();

namespace detail {
struct SampleChannelState {
  std::mutex mutex;  // guards queue and receiver_open
  std::condition_variable ready;
  std::deque<std::vector<float>> queue;
  bool receiver_open = true;
};
// One per channel, shared by every copy of the sender; its end tells the receiver that nothing
// more will come.
struct SenderToken {
  std::shared_ptr<SampleChannelState> state;
  ~SenderToken();
};
}  // namespace detail

class SampleSender {
 public:
  // False when the receiver is gone; the samples are dropped then.
  bool send(std::vector<float> samples) const;

 private:
  friend std::pair<SampleSender, SampleReceiver> make_sample_channel();
  std::shared_ptr<detail::SenderToken> token_;
};

class SampleReceiver {
 public:
  SampleReceiver(SampleReceiver&&) = default;
  SampleReceiver& operator=(SampleReceiver&&) = default;
  ~SampleReceiver();

  // Waits for the next list; nothing once every sender is gone and the queue is drained.
  std::optional<std::vector<float>> recv();
  // The next list if one is waiting.
  std::optional<std::vector<float>> try_recv();

 private:
  friend std::pair<SampleSender, SampleReceiver> make_sample_channel();
  SampleReceiver() = default;
  std::shared_ptr<detail::SampleChannelState> state_;
  std::weak_ptr<detail::SenderToken> senders_;
};

struct CapturedAudio {
  std::vector<float> samples;  // mono, at sample_rate
  std::uint32_t sample_rate = 0;
};

struct NewSamples {
  std::vector<float> samples;  // from the requested index to the end
  std::size_t total = 0;       // samples recorded so far
  std::uint32_t sample_rate = 0;
};

// The recording's samples in fixed-size blocks. The capture callback appends under a short lock;
// readers copy only the block handles under it and the samples after releasing it, so the audio
// thread never waits behind a reader copying a long recording. Samples below the published length
// are never written again, and an emptied buffer starts on fresh blocks, so a reader's copy never
// races with the writer.
class SampleBuffer {
 public:
  static constexpr std::size_t kBlockSamples = 32768;

  explicit SampleBuffer(std::size_t reserve_samples = 0);

  // Empties the buffer (unused reserved blocks stay) and gives the appending right to a new stream:
  // a stream being replaced cannot mix its samples into the new recording. Returns the new owner.
  std::uint64_t reset();
  // Hands the appending right back (to the old stream when the new one failed to start).
  void set_owner(std::uint64_t owner);

  // Appends when `owner` holds the right and the length before the append is below `cap`, then
  // runs `then` under the same lock. True when the samples were appended.
  template <typename Then>
  bool append(std::uint64_t owner, const float* samples, std::size_t count, std::uint64_t cap,
              Then&& then) {
    std::lock_guard lock(mutex_);
    bool appended = owner == owner_ && size_ < cap;
    if (appended) append_locked(samples, count);
    then();
    return appended;
  }
  bool append(std::uint64_t owner, const float* samples, std::size_t count, std::uint64_t cap) {
    return append(owner, samples, count, cap, [] {});
  }

  // Every sample, leaving the buffer empty and without reserved room.
  std::vector<float> take();
  // Copy of the samples from min(start, size) on, and the size at the time of the copy.
  std::pair<std::vector<float>, std::size_t> copy_from(std::size_t start) const;
  std::size_t size() const;

 private:
  using Block = std::shared_ptr<float[]>;
  void append_locked(const float* samples, std::size_t count);

  mutable std::mutex mutex_;  // guards everything below
  std::vector<Block> blocks_;
  std::vector<Block> spare_;  // reserved blocks not used yet
  std::size_t size_ = 0;
  std::uint64_t owner_ = 0;
  std::uint64_t next_owner_ = 1;
};

class AudioCapture {
 public:
  // Empty buffer with room for 60 s at 48 kHz, no stream, no sender, 48000 Hz.
  AudioCapture();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens `device_name` among the input devices (none or "" = the default input device) in its
  // default configuration, empties the buffer and starts the stream. Events go to the
  // application's pages and the device comes from its audio host.
  Status start(const AppHandle& app, std::optional<SampleSender> sender,
               std::optional<std::string> device_name);
  Status start(platform::AudioHost& host, std::shared_ptr<EventSink> events,
               std::optional<SampleSender> sender, std::optional<std::string> device_name);

  // Closes the stream, drops the sender and hands over every sample with the rate.
  CapturedAudio stop();

  NewSamples new_samples_from(std::size_t start) const;

  // A recording is in progress exactly while the stream is open.
  bool is_recording() const { return stream_ != nullptr; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  std::unique_ptr<platform::InputStream> stream_;
  std::shared_ptr<SampleBuffer> buffer_;
  std::optional<SampleSender> sender_;
  std::uint32_t sample_rate_ = 48000;
  std::uint64_t owner_ = 0;  // the open stream's right to append to buffer_
};

// The input level of one mono buffer: min(4 × RMS, 1), 0 for an empty buffer.
float audio_level(std::span<const float> mono);

// Mixes interleaved frames down to mono (sum in order, divided by the channel count; a trailing
// partial frame is divided by the full count). With 0 or 1 channels the samples are copied.
void mix_to_mono(const float* interleaved, std::size_t count, unsigned channels,
                 std::vector<float>& out);

// Linear interpolation to 16 kHz without a low-pass filter; a copy at 16 kHz, nothing at 0 Hz.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate);

// Names of the devices that can record, in enumeration order, duplicates kept; [] when the list
// cannot be read.
std::vector<std::string> get_input_devices(platform::AudioHost& host);

}  // namespace wendro

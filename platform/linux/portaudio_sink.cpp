#include "platform/linux/portaudio_sink.h"

#include <fmt/format.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/portaudio_host.h"

namespace wendro::platform {
namespace {

// Buffers waiting for the device, already at the device's rate, shared by the stream callback and
// the sinks made on the stream.
struct Queue {
  std::mutex mutex;  // guards buffers, front_pos, pending, lost and open
  std::deque<std::vector<float>> buffers;
  std::size_t front_pos = 0;  // samples of buffers.front() already played
  std::size_t pending = 0;    // samples in buffers not yet played
  unsigned channels = 1;
  std::optional<std::string> lost;  // the stream ended on its own: the device is gone
  bool open = true;                 // false once the stream is closed: nothing drains any more
  std::atomic<bool> closing{false};  // we end the stream ourselves
  // Wakes producers waiting for room when the queue is emptied at once (a stop, a lost device, a
  // closed stream). Playback drains it without a wake-up: the audio callback stays free of system
  // calls, and the waiters look again every kRoomPoll.
  std::condition_variable room;

  void clear() {
    buffers.clear();
    front_pos = 0;
    pending = 0;
  }
};

constexpr auto kRoomPoll = std::chrono::milliseconds(20);

// The stream ends without our asking only when its device failed or went away; the queue would
// then never drain and a speech would seem to play for ever.
void on_output_finished(void* user) {
  auto* q = static_cast<Queue*>(user);
  if (q->closing.load()) return;
  std::lock_guard lock(q->mutex);
  q->lost = "The audio device is no longer available";
  q->clear();
  q->room.notify_all();
}

int on_pa_output(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
  auto* q = static_cast<Queue*>(user);
  auto* out = static_cast<float*>(output);
  unsigned long frame = 0;
  {
    std::lock_guard lock(q->mutex);
    while (frame < frames && !q->buffers.empty()) {
      auto& front = q->buffers.front();
      std::size_t take = std::min<std::size_t>(frames - frame, front.size() - q->front_pos);
      for (std::size_t i = 0; i < take; ++i) {
        float v = front[q->front_pos + i];
        for (unsigned c = 0; c < q->channels; ++c) out[(frame + i) * q->channels + c] = v;
      }
      frame += take;
      q->front_pos += take;
      q->pending -= take;
      if (q->front_pos >= front.size()) {
        q->buffers.pop_front();
        q->front_pos = 0;
      }
    }
  }
  std::fill(out + frame * q->channels, out + frames * q->channels, 0.0f);
  return paContinue;
}

// Linear interpolation from `from` Hz to `to` Hz, scaled to the device's float range.
std::vector<float> convert(const std::vector<std::int16_t>& in, std::uint32_t from, double to) {
  std::vector<float> out;
  if (in.empty() || from == 0) return out;
  if (static_cast<double>(from) == to) {
    out.reserve(in.size());
    for (auto s : in) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
  }
  const double step = static_cast<double>(from) / to;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(in.size()) / step));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(i) * step;
    auto k = static_cast<std::size_t>(x);
    double f = x - static_cast<double>(k);
    double a = in[std::min(k, in.size() - 1)];
    double b = in[std::min(k + 1, in.size() - 1)];
    out.push_back(static_cast<float>((a + (b - a) * f) / 32768.0));
  }
  return out;
}

class PaSink : public AudioSink {
 public:
  PaSink(std::shared_ptr<Queue> q, double device_rate) : q_(std::move(q)), rate_(device_rate) {}
  ~PaSink() override { stop(); }
  void append(std::vector<std::int16_t> samples, std::uint32_t sample_rate) override {
    auto buffer = convert(samples, sample_rate, rate_);
    if (buffer.empty()) return;
    std::lock_guard lock(q_->mutex);
    if (q_->lost) return;
    q_->pending += buffer.size();
    q_->buffers.push_back(std::move(buffer));
  }
  void stop() override {
    {
      std::lock_guard lock(q_->mutex);
      q_->clear();
    }
    q_->room.notify_all();
  }
  bool empty() const override {
    std::lock_guard lock(q_->mutex);
    return q_->buffers.empty();
  }
  void wait_for_room(std::chrono::microseconds ahead) override {
    const double limit = std::chrono::duration<double>(ahead).count() * rate_;
    std::unique_lock lock(q_->mutex);
    while (q_->open && !q_->lost && static_cast<double>(q_->pending) > limit)
      q_->room.wait_for(lock, kRoomPoll);
  }
  std::optional<std::string> failure() const override {
    std::lock_guard lock(q_->mutex);
    return q_->lost;
  }

 private:
  std::shared_ptr<Queue> q_;
  double rate_;
};

class PaOutputStream : public OutputStream {
 public:
  PaOutputStream(PaStream* stream, std::shared_ptr<Queue> q, double rate)
      : stream_(stream), q_(std::move(q)), rate_(rate) {}
  ~PaOutputStream() override {
    q_->closing.store(true);
    {
      std::lock_guard lock(portaudio_api_mutex());
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
      Pa_Terminate();
    }
    {
      std::lock_guard lock(q_->mutex);
      q_->open = false;
    }
    q_->room.notify_all();
  }
  Result<std::unique_ptr<AudioSink>> create_sink() override {
    return std::unique_ptr<AudioSink>(std::make_unique<PaSink>(q_, rate_));
  }

 private:
  PaStream* stream_;
  std::shared_ptr<Queue> q_;  // the callback's; outlives the stream
  double rate_;
};

class SteadyPlaybackClock : public PlaybackClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_until(time_point when) override { std::this_thread::sleep_until(when); }
};

class PaOutput : public AudioOutput {
 public:
  Result<std::unique_ptr<OutputStream>> open_default() override {
    std::lock_guard lock(portaudio_api_mutex());
    silence_portaudio_probe_chatter();
    PaError e = Pa_Initialize();
    if (e != paNoError) return err(portaudio_error_text(e));
    auto fail = [](std::string why) -> Result<std::unique_ptr<OutputStream>> {
      Pa_Terminate();
      return err(std::move(why));
    };
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return fail("no default output device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 1) return fail("the default device cannot play");
    auto q = std::make_shared<Queue>();
    // Mono where the device takes it, else the same samples on both channels.
    for (unsigned channels : {1u, 2u}) {
      if (static_cast<int>(channels) > info->maxOutputChannels) break;
      PaStreamParameters p{};
      p.device = device;
      p.channelCount = static_cast<int>(channels);
      p.sampleFormat = paFloat32;
      p.suggestedLatency = info->defaultLowOutputLatency;
      q->channels = channels;
      PaStream* stream = nullptr;
      e = Pa_OpenStream(&stream, nullptr, &p, info->defaultSampleRate, paFramesPerBufferUnspecified,
                        paNoFlag, on_pa_output, q.get());
      if (e != paNoError) continue;
      Pa_SetStreamFinishedCallback(stream, on_output_finished);
      e = Pa_StartStream(stream);
      if (e != paNoError) {
        q->closing.store(true);
        Pa_CloseStream(stream);
        return fail(portaudio_error_text(e));
      }
      return std::unique_ptr<OutputStream>(
          std::make_unique<PaOutputStream>(stream, q, info->defaultSampleRate));
    }
    return fail(portaudio_error_text(e));
  }
  PlaybackClock& clock() override { return clock_; }

 private:
  SteadyPlaybackClock clock_;
};

}  // namespace

std::unique_ptr<AudioOutput> make_portaudio_output() { return std::make_unique<PaOutput>(); }

AudioOutput& default_audio_output() {
  static std::unique_ptr<AudioOutput> output = make_portaudio_output();
  return *output;
}

}  // namespace wendro::platform

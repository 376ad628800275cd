// The fake audio output: every appended buffer is recorded with the moments it was queued, began
// and ended playing on a virtual playback clock. The clock follows real time, or stands still
// until a test moves it (manual mode), so tests see exactly what was played and when. The samples
// of the newest buffers are kept, up to kKeptSampleBytes in all: an output that plays for hours
// keeps its records but not hours of audio.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/web/control_channel.h"

namespace wendro::platform {

class VirtualPlaybackClock : public PlaybackClock {
 public:
  VirtualPlaybackClock();
  time_point now() const override;
  void sleep_until(time_point when) override;
  // The same, but ends early, with false, once `give_up` holds. It is asked while the sleeper
  // waits, whenever time moves and after wake_sleepers(); it runs under the clock's lock.
  bool sleep_until_unless(time_point when, const std::function<bool()>& give_up);
  // Has every sleeper ask its `give_up` again (something it depends on changed).
  void wake_sleepers();

  // Manual: time stands still except through advance(); sleepers wait for it. Leaving manual mode
  // goes on from the virtual time reached.
  void set_manual(bool manual);
  bool manual() const;
  void advance(std::chrono::microseconds by);
  // Waits (in real time, at most `timeout`) until a thread sleeps on the clock; then moves time
  // to the earliest wake-up asked for and returns it. None when nobody came.
  std::optional<time_point> advance_to_next_sleeper(std::chrono::milliseconds timeout);
  // Waits (in real time, at most `timeout`) until `count` threads sleep on the clock, moving no
  // time; false when they did not come.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout);
  // The clock's zero, so times can be given as offsets.
  time_point origin() const { return origin_; }

 private:
  time_point now_locked() const;
  mutable std::mutex mutex_;  // guards manual_, offset_, frozen_at_ and sleepers_
  std::condition_variable changed_;
  const time_point origin_;
  bool manual_ = false;
  // Real mode: now = steady now + offset_. Manual mode: now = frozen_at_.
  std::chrono::steady_clock::duration offset_{0};
  time_point frozen_at_;
  std::vector<time_point> sleepers_;  // wake-ups asked for by threads sleeping now
};

// One buffer as the fake output played it. Times are on the virtual clock.
struct PlayedBuffer {
  std::vector<std::int16_t> samples;  // emptied once newer buffers fill kKeptSampleBytes
  std::uint32_t sample_rate = 0;
  PlaybackClock::time_point queued_at;
  PlaybackClock::time_point starts_at;  // after everything queued before it
  PlaybackClock::time_point ends_at;
  std::optional<PlaybackClock::time_point> stopped_at;  // a stop cut it (or dropped it unplayed)
  int stream = 0;  // which opened stream (1, 2, ...)
  std::size_t sample_count = 0;  // the number appended, also once the samples are dropped
};

inline constexpr std::size_t kKeptSampleBytes = 16u << 20;

class FakeAudioOutput : public AudioOutput {
 public:
  Result<std::unique_ptr<OutputStream>> open_default() override;
  VirtualPlaybackClock& clock() override;

  std::vector<PlayedBuffer> buffers() const;
  // Forgets the buffers recorded so far and the peak below.
  void clear_buffers();
  // The most bytes of samples one sink ever held appended and not yet played to their end, counted
  // at each append (the buffer playing then counts whole).
  std::size_t peak_queued_bytes() const;
  int streams_opened() const;
  int streams_open() const;
  // The next opens fail: the device with `error` as the cause, or the sink made on it.
  void fail_open(std::optional<std::string> error);
  void fail_sink(std::optional<std::string> error);
  // The device vanishes under every stream open now (unplugged, its driver gone): what was
  // queued is cut at this moment, their sinks report `error` as their failure and play nothing
  // appended later. Streams opened afterwards work (the system moved to another device).
  void lose_open_streams(std::string error);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the streams and sinks

 public:
  FakeAudioOutput();
  ~FakeAudioOutput() override;
};

// Control verbs:
//   audio_buffers {samples: bool} -> [{stream, sampleRate, sampleCount, queuedAtMs, startsAtMs,
//     endsAtMs, stoppedAtMs|null, samples?}] (ms from the clock's zero),
//   clear_audio_buffers, audio_streams -> {opened, open}, fail_audio_output {error|null},
//   fail_audio_sink {error|null}, lose_audio_output {error?}, audio_clock {manual} -> {manual, nowMs},
//   advance_audio_clock {ms}
void add_audio_output_verbs(ControlChannel& channel, FakeAudioOutput& output);

}  // namespace wendro::platform

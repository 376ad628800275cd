// Audio output seam: the default output device, opened as a stream, and a sink on it that plays
// appended buffers of signed 16-bit mono samples back to back. Backends: PortAudio (real devices)
// and a fake that records every buffer on a virtual clock. Application code sees only this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wendro::platform {

// The time line playback runs on. A word highlight waits on it, so that with the fake output the
// waits follow the virtual clock the recorded buffers are stamped with.
class PlaybackClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PlaybackClock() = default;
  virtual time_point now() const = 0;
  // Returns at once when `when` has passed.
  virtual void sleep_until(time_point when) = 0;
};

// The queue of buffers playing on an open output. All calls are safe from any thread.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Queues one buffer; it plays after everything appended before it. `sample_rate` in Hz.
  virtual void append(std::vector<std::int16_t> samples, std::uint32_t sample_rate) = 0;
  // Discards everything queued; the output falls silent at once.
  virtual void stop() = 0;
  // True when every appended buffer has finished playing (or was discarded).
  virtual bool empty() const = 0;
  // Returns once at most `ahead` of the appended audio is left to play: at once when that holds,
  // and at once when the sink is stopped or has failed, also while the wait is under way. The one
  // call that blocks; a producer calls it before each append to stay only that far ahead.
  virtual void wait_for_room(std::chrono::microseconds ahead) = 0;
  // Why the output stopped for good (the device was unplugged or failed): what was queued is
  // gone, later appends play nothing and empty() is true. None while it works.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

// The open default output device. Dropping it closes the device; a sink made on it then plays
// nothing more.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Result<std::unique_ptr<AudioSink>> create_sink() = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the system's default output device. The error is the cause only ("no default output
  // device"); callers put it behind their own message.
  virtual Result<std::unique_ptr<OutputStream>> open_default() = 0;
  virtual PlaybackClock& clock() = 0;
};

// The process's PortAudio output (made on first use).
AudioOutput& default_audio_output();

}  // namespace wendro::platform

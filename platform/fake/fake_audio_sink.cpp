/*
 * Nothing here reaches a real device: each append works out when the buffer would start and end on
 * a virtual clock and stores that record in a shared state. Opened streams make sinks, and both
 * hold the state by shared pointer, so it outlives the output itself. Threads waiting for room
 * sleep on the clock and are woken when time moves, or when a stop or a lost device ends their
 * wait. The control verbs at the end reach the same public calls from JSON.
 */
#include "platform/fake/fake_audio_sink.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace wendro::platform {

using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------- virtual clock

VirtualPlaybackClock::VirtualPlaybackClock() : origin_(SteadyClock::now()), frozen_at_(origin_) {}

// Needs mutex_ held, since the mode and the value that goes with it must be read together.
PlaybackClock::time_point VirtualPlaybackClock::now_locked() const {
  return manual_ ? frozen_at_ : SteadyClock::now() + offset_;
}

PlaybackClock::time_point VirtualPlaybackClock::now() const {
  std::lock_guard lock(mutex_);
  return now_locked();
}

void VirtualPlaybackClock::sleep_until(time_point when) { sleep_until_unless(when, nullptr); }

// Lists the deadline in sleepers_ and loops until virtual time reaches it, because a wake-up may
// only mean that the mode or the offset changed. A deadline already reached returns true without
// asking give_up, and its entry comes and goes under one hold of the lock, so no other thread sees
// it.
bool VirtualPlaybackClock::sleep_until_unless(time_point when,
                                              const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  sleepers_.push_back(when);
  changed_.notify_all();
  bool slept = true;
  while (now_locked() < when) {
    // Asked before the first wait too, so a change made before this thread took the lock is not
    // missed.
    if (give_up && give_up()) {
      slept = false;
      break;
    }
    // Frozen time has no real moment to wait for, so a notification must end this wait. In real
    // mode the deadline is turned back into steady time: with offset_ at +8 s, virtual 20 s is
    // steady 12 s. A later change of offset_ notifies, and the loop computes the deadline afresh.
    if (manual_)
      changed_.wait(lock);
    else
      changed_.wait_until(lock, when - offset_);
  }
  // Equal deadlines are interchangeable, so removing the first match leaves the right number of
  // entries. The notification after it lets advance_to_next_sleeper() see that the entry is gone.
  sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), when));
  changed_.notify_all();
  return slept;
}

void VirtualPlaybackClock::wake_sleepers() {
  // Holding the lock keeps the notification from falling between a sleeper's give_up check and its
  // wait, where it would be lost.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void VirtualPlaybackClock::set_manual(bool manual) {
  std::lock_guard lock(mutex_);
  // Setting the current mode again must change nothing: freezing twice would recompute frozen_at_
  // from the old offset_ and lose every advance made since.
  if (manual == manual_) return;
  if (manual) {
    frozen_at_ = SteadyClock::now() + offset_;
  } else {
    // Keeps now() continuous. Frozen at 5 s and advanced by 10 s, the clock shows 15 s; if steady
    // time is 7 s by then, offset_ becomes +8 s and the clock goes on from 15 s.
    offset_ = frozen_at_ - SteadyClock::now();
  }
  manual_ = manual;
  changed_.notify_all();
}

bool VirtualPlaybackClock::manual() const {
  std::lock_guard lock(mutex_);
  return manual_;
}

void VirtualPlaybackClock::advance(std::chrono::microseconds by) {
  std::lock_guard lock(mutex_);
  if (manual_)
    frozen_at_ += by;
  else
    offset_ += by;
  changed_.notify_all();
}

// The timeout applies to each of the two waits, so the call may take up to twice as long. The
// outcome of the second wait is not looked at: the time is returned even if the sleeper has not
// left yet.
std::optional<PlaybackClock::time_point> VirtualPlaybackClock::advance_to_next_sleeper(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return !sleepers_.empty(); })) return std::nullopt;
  time_point next = *std::min_element(sleepers_.begin(), sleepers_.end());
  if (manual_) {
    // A woken sleeper that has not run yet is still listed with a deadline in the past; the
    // maximum keeps time from going back to it.
    frozen_at_ = std::max(frozen_at_, next);
  } else if (next > now_locked()) {
    offset_ += next - now_locked();
  }
  changed_.notify_all();
  // Returns once the woken thread has left its sleep, so what it does next happens at `next`.
  changed_.wait_for(lock, timeout, [&] {
    return std::find(sleepers_.begin(), sleepers_.end(), next) == sleepers_.end();
  });
  return next;
}

// Looks only at how many deadlines are listed, so a count of 0 is met at once.
bool VirtualPlaybackClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= count; });
}

// ---------------------------------------------------------------- output, streams, sinks

// Lock order: the clock's lock, then `mutex` (a sleeper's give_up takes it); nothing calls the
// clock while holding `mutex`.
struct FakeAudioOutput::State {
  VirtualPlaybackClock clock;
  mutable std::mutex mutex;  // guards everything below
  // Entries are never removed, because sinks refer to them by index.
  std::vector<PlayedBuffer> buffers;
  std::size_t kept_bytes = 0;  // bytes of samples still held by `buffers`
  std::size_t first_kept = 0;  // buffers before this one hold no samples any more
  std::size_t peak_queued = 0;
  int opened = 0;
  int open = 0;
  // Stays in force for every open until it is replaced or cleared; streams already open are not
  // affected.
  std::optional<std::string> fail_open;
  std::optional<std::string> fail_sink;
  std::set<int> open_ids;            // streams not yet dropped
  std::map<int, std::string> lost;  // stream -> why its device is gone
};

namespace {

using State = FakeAudioOutput::State;

// Counts each sample as one step of the rate, so 4800 samples at 48000 last 100 ms. A rate of 0
// gives no length instead of a division by zero.
std::chrono::steady_clock::duration duration_of(std::size_t samples, std::uint32_t rate) {
  if (rate == 0) return {};
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(samples) / rate));
}

// Keeps its own timeline: last_end_ is where its next buffer may start, and mine_ lists what a
// stop can still cut. Two sinks on one stream therefore overlap in time instead of queueing behind
// each other.
class FakeSink : public AudioSink {
 public:
  FakeSink(std::shared_ptr<State> s, int stream) : s_(std::move(s)), stream_(stream) {}
  ~FakeSink() override { stop(); }

  void append(std::vector<std::int16_t> samples, std::uint32_t sample_rate) override {
    auto now = s_->clock.now();
    std::lock_guard lock(s_->mutex);
    if (s_->lost.contains(stream_)) return;  // nowhere to play it
    PlayedBuffer b;
    b.queued_at = now;
    // Follows the queued audio without a gap, or starts now if that has run out. With audio queued
    // until 100 ms, a buffer appended at 40 ms starts at 100 ms, and one appended at 250 ms starts
    // at 250 ms.
    b.starts_at = std::max(now, last_end_.value_or(now));
    b.ends_at = b.starts_at + duration_of(samples.size(), sample_rate);
    b.sample_count = samples.size();
    b.samples = std::move(samples);
    b.sample_rate = sample_rate;
    b.stream = stream_;
    last_end_ = b.ends_at;
    const std::size_t bytes = b.sample_count * sizeof(std::int16_t);
    // The index is taken before the push, so it is the place the buffer is about to get. Ends
    // never decrease along mine_, which lets the loop below stop at the first buffer still
    // playing. The byte count is stored because the record's samples may be dropped earlier.
    mine_.push_back({s_->buffers.size(), b.ends_at, bytes});
    s_->buffers.push_back(std::move(b));
    keep_newest_samples(bytes);

    // What has played to its end is no longer this sink's to cut.
    while (!mine_.empty() && mine_.front().ends_at <= now) mine_.pop_front();
    std::size_t queued = 0;
    for (const auto& m : mine_) queued += m.bytes;
    s_->peak_queued = std::max(s_->peak_queued, queued);
  }

  void stop() override {
    auto now = s_->clock.now();
    {
      std::lock_guard lock(s_->mutex);
      for (const auto& m : mine_) {
        auto& b = s_->buffers[m.index];
        // A buffer that has played out gets no stop time, and one already cut by a lost device
        // keeps the earlier moment.
        if (!b.stopped_at && b.ends_at > now) b.stopped_at = now;
      }
      mine_.clear();
      // Lets the next append start at once instead of after the audio just cut.
      last_end_.reset();
      ++stops_;
    }
    // Called after s_->mutex is released, because this takes the clock's lock. The raised stops_
    // makes a waiting wait_for_room() give up.
    s_->clock.wake_sleepers();
  }

  bool empty() const override {
    auto now = s_->clock.now();
    std::lock_guard lock(s_->mutex);
    return s_->lost.contains(stream_) || !last_end_ || *last_end_ <= now;
  }

  // Sleeps until at most `ahead` of audio is left: with the queue ending at 500 ms and 200 ms
  // ahead, it wakes at 300 ms. It also returns on a stop or a lost device without telling which;
  // failure() reports the loss.
  void wait_for_room(std::chrono::microseconds ahead) override {
    auto now = s_->clock.now();
    PlaybackClock::time_point room;
    std::uint64_t stops;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->lost.contains(stream_) || !last_end_ || *last_end_ - ahead <= now) return;
      room = *last_end_ - ahead;
      // Remembered under the same lock as the deadline, so a stop() that comes before the sleep
      // begins is still noticed by the first give_up check.
      stops = stops_;
    }
    s_->clock.sleep_until_unless(room, [&] {
      std::lock_guard lock(s_->mutex);
      return stops_ != stops || s_->lost.contains(stream_);
    });
  }

  std::optional<std::string> failure() const override {
    std::lock_guard lock(s_->mutex);
    auto it = s_->lost.find(stream_);
    if (it == s_->lost.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Drops the samples of the oldest buffers while more than kKeptSampleBytes are held; the
  // newest buffer keeps its samples whatever its size. Called under s_->mutex.
  void keep_newest_samples(std::size_t added) {
    s_->kept_bytes += added;
    // With three buffers of 6 MiB, the third brings the total to 18 MiB, over the 16 MiB limit, so
    // the first is emptied and 12 MiB stay.
    while (s_->kept_bytes > kKeptSampleBytes && s_->first_kept + 1 < s_->buffers.size()) {
      auto& old = s_->buffers[s_->first_kept++];
      s_->kept_bytes -= old.samples.size() * sizeof(std::int16_t);
      // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
      std::vector<std::int16_t>().swap(old.samples);
    }
  }

  struct Mine {
    std::size_t index;  // into s_->buffers
    PlaybackClock::time_point ends_at;
    std::size_t bytes;
  };
  std::shared_ptr<State> s_;
  int stream_;
  // guarded by s_->mutex
  std::deque<Mine> mine_;  // this sink's buffers still playing or queued
  std::optional<PlaybackClock::time_point> last_end_;
  std::uint64_t stops_ = 0;  // stop() calls; a wait for room ends at the next
};

class FakeOutputStream : public OutputStream {
 public:
  FakeOutputStream(std::shared_ptr<State> s, int id) : s_(std::move(s)), id_(id) {}
  ~FakeOutputStream() override {
    std::lock_guard lock(s_->mutex);
    --s_->open;
    // A later lose_open_streams() no longer marks this stream, even if one of its sinks is still
    // alive.
    s_->open_ids.erase(id_);
  }
  Result<std::unique_ptr<AudioSink>> create_sink() override {
    {
      std::lock_guard lock(s_->mutex);
      if (s_->fail_sink) return err(*s_->fail_sink);
    }
    return std::unique_ptr<AudioSink>(std::make_unique<FakeSink>(s_, id_));
  }

 private:
  std::shared_ptr<State> s_;
  int id_;
};

}  // namespace

FakeAudioOutput::FakeAudioOutput() : state_(std::make_shared<State>()) {}
FakeAudioOutput::~FakeAudioOutput() = default;

VirtualPlaybackClock& FakeAudioOutput::clock() { return state_->clock; }

Result<std::unique_ptr<OutputStream>> FakeAudioOutput::open_default() {
  std::lock_guard lock(state_->mutex);
  if (state_->fail_open) return err(*state_->fail_open);
  ++state_->open;
  // Ids start at 1 and are not reused, so the -1 of a cleared record matches no stream. A failed
  // open uses up no id.
  int id = ++state_->opened;
  state_->open_ids.insert(id);
  return std::unique_ptr<OutputStream>(std::make_unique<FakeOutputStream>(state_, id));
}

void FakeAudioOutput::lose_open_streams(std::string error) {
  auto now = state_->clock.now();
  {
    std::lock_guard lock(state_->mutex);
    for (int id : state_->open_ids) state_->lost[id] = error;
    // Records already cut keep their stop time, and cleared ones are passed over because their
    // stream is -1.
    for (auto& b : state_->buffers)
      if (state_->lost.contains(b.stream) && !b.stopped_at && b.ends_at > now) b.stopped_at = now;
  }
  state_->clock.wake_sleepers();
}

// Returns a copy, so the caller can read it while sinks go on appending.
std::vector<PlayedBuffer> FakeAudioOutput::buffers() const {
  std::lock_guard lock(state_->mutex);
  return state_->buffers;
}

void FakeAudioOutput::clear_buffers() {
  std::lock_guard lock(state_->mutex);
  // Sinks keep indices into the list; cleared entries stay as empty placeholders.
  for (auto& b : state_->buffers) {
    std::vector<std::int16_t>().swap(b.samples);
    b.sample_rate = 0;
    b.sample_count = 0;
    b.stream = -1;
  }
  state_->kept_bytes = 0;
  // Moves past the placeholders, so keep_newest_samples() starts with the next buffer appended and
  // agrees with the zeroed byte count.
  state_->first_kept = state_->buffers.size();
  state_->peak_queued = 0;
}

std::size_t FakeAudioOutput::peak_queued_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak_queued;
}

int FakeAudioOutput::streams_opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

int FakeAudioOutput::streams_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

void FakeAudioOutput::fail_open(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->fail_open = std::move(error);
}

void FakeAudioOutput::fail_sink(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->fail_sink = std::move(error);
}

// ---------------------------------------------------------------- control verbs

namespace {

double ms_since(PlaybackClock::time_point origin, PlaybackClock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - origin).count();
}

// A missing or null error gives none, which clears a failure set before; a value that is not a
// string still counts as a failure, with a general text.
std::optional<std::string> optional_error(const Json& args) {
  if (!args.is_object() || !args.contains("error") || args["error"].is_null()) return std::nullopt;
  if (!args["error"].is_string()) return std::string("audio output failure");
  return args["error"].get<std::string>();
}

}  // namespace

// The verbs hold `out` by reference, so it must live as long as the channel can call them.
void add_audio_output_verbs(ControlChannel& c, FakeAudioOutput& out) {
  c.add_verb("audio_buffers", [&out](const Json& args) -> Result<Json> {
    bool with_samples = args.is_object() && args.value("samples", false);
    auto origin = out.clock().origin();
    Json list = Json::array();
    for (const auto& b : out.buffers()) {
      if (b.stream < 0) continue;  // cleared
      Json j = {{"stream", b.stream},
                {"sampleRate", b.sample_rate},
                {"sampleCount", b.sample_count},
                {"queuedAtMs", ms_since(origin, b.queued_at)},
                {"startsAtMs", ms_since(origin, b.starts_at)},
                {"endsAtMs", ms_since(origin, b.ends_at)},
                {"stoppedAtMs", nullptr}};
      if (b.stopped_at) j["stoppedAtMs"] = ms_since(origin, *b.stopped_at);
      if (with_samples) j["samples"] = b.samples;
      list.push_back(std::move(j));
    }
    return list;
  });
  c.add_verb("clear_audio_buffers", [&out](const Json&) -> Result<Json> {
    out.clear_buffers();
    return Json(nullptr);
  });
  c.add_verb("audio_streams", [&out](const Json&) -> Result<Json> {
    return Json{{"opened", out.streams_opened()}, {"open", out.streams_open()}};
  });
  c.add_verb("fail_audio_output", [&out](const Json& args) -> Result<Json> {
    out.fail_open(optional_error(args));
    return Json(nullptr);
  });
  c.add_verb("fail_audio_sink", [&out](const Json& args) -> Result<Json> {
    out.fail_sink(optional_error(args));
    return Json(nullptr);
  });
  c.add_verb("lose_audio_output", [&out](const Json& args) -> Result<Json> {
    out.lose_open_streams(optional_error(args).value_or("The audio device is no longer available"));
    return Json(nullptr);
  });
  c.add_verb("audio_clock", [&out](const Json& args) -> Result<Json> {
    // Without "manual" the verb only reports the mode and the time.
    if (args.is_object() && args.contains("manual")) {
      auto manual = control_bool(args, "manual");
      if (!manual) return Error{manual.error()};
      out.clock().set_manual(*manual);
    }
    return Json{{"manual", out.clock().manual()},
                {"nowMs", ms_since(out.clock().origin(), out.clock().now())}};
  });
  c.add_verb("advance_audio_clock", [&out](const Json& args) -> Result<Json> {
    auto ms = control_int(args, "ms");
    if (!ms) return Error{ms.error()};
    // Checked here because advance() itself would move the clock back.
    if (*ms < 0) return err("ms must not be negative");
    out.clock().advance(std::chrono::milliseconds(*ms));
    return Json(nullptr);
  });
}

}  // namespace wendro::platform

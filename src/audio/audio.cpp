/*
 * Records an input device into memory as mono samples and can pass each block on at 16 kHz while
 * recording. AudioCapture opens the device and hands it a callback that mixes, announces the
 * level, appends to a shared SampleBuffer and sends to the channel. Each start draws a new owner
 * number from the buffer, and a callback can append only while its number is the current one.
 * Readers take block handles under the buffer's mutex and copy samples after releasing it. The
 * channel ends for the receiver when the last sender copy goes, and for senders when the receiver
 * is destroyed.
 */
#include "src/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "src/app/app_state.h"
#include "src/app/events.h"

namespace wendro {
namespace {

constexpr const char* kTarget = "wendro_lib::audio";

// Room reserved at construction: 60 s at 48 kHz, so a first recording's appends allocate nothing.
constexpr std::size_t kReservedSamples = 2'880'000;

// Longest recording kept, in seconds of the device's rate.
constexpr std::uint64_t kMaxSeconds = 300;

// Events of a capture started through the application handle go to every page.
class AppEvents : public EventSink {
 public:
  explicit AppEvents(AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string payload_json) override {
    app_.emit(event, std::move(payload_json));
  }

 private:
  AppHandle app_;
};

}  // namespace

// ------------------------------------------------------------------------------------ channel

namespace detail {

// The strong count is already zero when this runs, so the receiver's expired() is true by now.
// Without passing through the mutex, the notification could fall between the receiver's check and
// its sleep, and recv() would wait for ever.
SenderToken::~SenderToken() {
  // Taking the lock orders this end after a receiver's last look at the queue.
  { std::lock_guard lock(state->mutex); }
  state->ready.notify_all();
}

}  // namespace detail

std::pair<SampleSender, SampleReceiver> make_sample_channel() {
  auto state = std::make_shared<detail::SampleChannelState>();
  auto token = std::make_shared<detail::SenderToken>();
  token->state = state;
  SampleSender sender;
  sender.token_ = token;
  SampleReceiver receiver;
  receiver.state_ = state;
  // Held weakly: a strong reference here would keep the token alive, and recv() could never learn
  // that the senders are gone.
  receiver.senders_ = token;
  return {std::move(sender), std::move(receiver)};
}

bool SampleSender::send(std::vector<float> samples) const {
  if (!token_) return false;
  auto& state = *token_->state;
  {
    std::lock_guard lock(state.mutex);
    if (!state.receiver_open) return false;
    state.queue.push_back(std::move(samples));
  }
  // Notified after the lock is released, so the woken receiver does not run straight into a held
  // mutex.
  state.ready.notify_one();
  return true;
}

SampleReceiver::~SampleReceiver() {
  // A receiver that was moved from has no state and must not close the channel its successor now
  // owns.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_open = false;
  state_->queue.clear();
}

std::optional<std::vector<float>> SampleReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || senders_.expired(); });
  // The queue is looked at before the senders' end counts, so lists sent before the last sender
  // went are still delivered.
  if (state_->queue.empty()) return std::nullopt;
  auto out = std::move(state_->queue.front());
  state_->queue.pop_front();
  return out;
}

std::optional<std::vector<float>> SampleReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  auto out = std::move(state_->queue.front());
  state_->queue.pop_front();
  return out;
}

// ------------------------------------------------------------------------------- sample buffer

SampleBuffer::SampleBuffer(std::size_t reserve_samples) {
  // Rounds up to whole blocks: 2,880,000 samples need 88 blocks of 32,768.
  std::size_t blocks = (reserve_samples + kBlockSamples - 1) / kBlockSamples;
  spare_.reserve(blocks);
  // Allocated but not touched: the room costs address space until a recording fills it.
  for (std::size_t i = 0; i < blocks; ++i)
    spare_.push_back(std::make_shared_for_overwrite<float[]>(kBlockSamples));
  blocks_.reserve(blocks);
}

std::uint64_t SampleBuffer::reset() {
  // Declared before the lock, so it is destroyed after the unlock and old blocks are freed without
  // holding up the audio callback.
  std::vector<Block> dropped;
  std::lock_guard lock(mutex_);
  // Readers may still hold the old blocks; they keep them alive and see their samples unchanged.
  dropped.swap(blocks_);
  // The swap took the reserved capacity away with the old list; this restores it, so that adding
  // blocks while recording need not grow the list.
  blocks_.reserve(dropped.capacity());
  size_ = 0;
  // Numbers start at 1 and are not reused, so no stream is ever given 0, which start() uses to
  // mean that nobody may append.
  owner_ = next_owner_++;
  return owner_;
}

void SampleBuffer::set_owner(std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
}

// The caller must hold mutex_. Input that crosses a block boundary is split: with 32,760 samples
// stored, 20 more put 8 at the end of the first block and 12 in a new one.
void SampleBuffer::append_locked(const float* samples, std::size_t count) {
  while (count > 0) {
    if (size_ == blocks_.size() * kBlockSamples) {
      if (!spare_.empty()) {
        blocks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      } else {
        blocks_.push_back(std::make_shared_for_overwrite<float[]>(kBlockSamples));
      }
    }
    std::size_t offset = size_ % kBlockSamples;
    std::size_t n = std::min(count, kBlockSamples - offset);
    std::memcpy(blocks_[size_ / kBlockSamples].get() + offset, samples, n * sizeof(float));
    size_ += n;
    samples += n;
    count -= n;
  }
}

std::vector<float> SampleBuffer::take() {
  std::vector<Block> blocks;
  // Emptied along with the used blocks and, like them, freed after the lock is released. The long
  // copy below also runs unlocked, on blocks the writer can no longer reach.
  std::vector<Block> spare;
  std::size_t size = 0;
  {
    std::lock_guard lock(mutex_);
    blocks.swap(blocks_);
    spare.swap(spare_);
    size = size_;
    size_ = 0;
  }
  std::vector<float> out(size);
  for (std::size_t i = 0, pos = 0; pos < size; ++i) {
    std::size_t n = std::min(kBlockSamples, size - pos);
    std::memcpy(out.data() + pos, blocks[i].get(), n * sizeof(float));
    pos += n;
  }
  return out;
}

// For start 40,000 and 70,000 samples stored, the handles of blocks 1 and 2 are taken. Block 1
// gives 25,536 samples from offset 7,232 and block 2 gives its first 4,464, together the 30,000
// asked for. A start past the end is clamped and gives an empty list.
std::pair<std::vector<float>, std::size_t> SampleBuffer::copy_from(std::size_t start) const {
  std::vector<Block> blocks;
  std::size_t total = 0;
  std::size_t from = 0;
  {
    std::lock_guard lock(mutex_);
    total = size_;
    from = std::min(start, total);
    std::size_t first = from / kBlockSamples;
    std::size_t last = (total + kBlockSamples - 1) / kBlockSamples;
    // Equal when there is nothing to read and the length is a multiple of the block size, zero
    // included.
    if (first < last) blocks.assign(blocks_.begin() + first, blocks_.begin() + last);
  }
  // Outside the lock: these samples are below the length read above and are never rewritten.
  std::vector<float> out(total - from);
  std::size_t pos = from;
  std::size_t block_base = (from / kBlockSamples) * kBlockSamples;
  for (const Block& b : blocks) {
    std::size_t begin = pos - block_base;
    std::size_t end = std::min(kBlockSamples, total - block_base);
    // Nothing new (from == total inside a block) leaves `out` empty, and memcpy takes no null.
    if (end > begin)
      std::memcpy(out.data() + (pos - from), b.get() + begin, (end - begin) * sizeof(float));
    pos += end - begin;
    block_base += kBlockSamples;
  }
  return {std::move(out), total};
}

std::size_t SampleBuffer::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

// ---------------------------------------------------------------------------------- capture

namespace {

// The device of that name, or the default one when no name is given.
Result<platform::AudioDevicePtr> find_input_device(platform::AudioHost& host,
                                                   const std::optional<std::string>& device_name) {
  if (!device_name || device_name->empty()) {
    auto device = host.default_input_device();
    if (!device) return err("No input device available");
    return device;
  }
  auto devices = host.input_devices();
  if (!devices) return err(devices.error());
  // A device whose name cannot be read is passed over, and among equal names the first one listed
  // is chosen.
  for (auto& d : *devices) {
    auto name = d->name();
    if (name && *name == *device_name) return d;
  }
  return err(fmt::format("Input device '{}' not found", *device_name));
}

// What the stream calls with each block: mixed to mono, its level announced, appended to the
// buffer as long as `owner` holds it (at most `cap` samples), and sent on at 16 kHz.
platform::InputDataCallback data_callback(std::shared_ptr<EventSink> events,
                                          std::optional<SampleSender> sender,
                                          std::shared_ptr<SampleBuffer> buffer, unsigned channels,
                                          std::uint32_t rate, std::uint64_t owner) {
  // Counts mono samples, since mixing comes before the append: 14,400,000 at 48 kHz. The product
  // is formed in 64 bits so that a high rate cannot overflow it. A block that begins below the cap
  // is kept whole.
  const std::uint64_t cap = static_cast<std::uint64_t>(rate) * kMaxSeconds;
  return [events = std::move(events), sender = std::move(sender), buffer = std::move(buffer),
          channels, rate, cap, owner,
          mono = std::vector<float>()](const float* data, std::size_t count) mutable {
    std::span<const float> samples(data, count);
    if (channels >= 2) {
      // The mono vector belongs to the callback and keeps its capacity from call to call, so
      // blocks of a steady size stop allocating after the first. The span points into it and is
      // valid only until the next mix.
      mix_to_mono(data, count, channels, mono);
      samples = mono;
    }
    events->emit("audio-level", payload_json(AudioLevelPayload{audio_level(samples)}));
    // The sending step runs whether or not the samples were kept, so a full buffer does not
    // silence the channel. It runs under the buffer's lock and takes the channel's lock inside it;
    // code that needs both must take them in that order.
    buffer->append(owner, samples.data(), samples.size(), cap, [&] {
      if (sender) (void)sender->send(resample_to_16k(samples, rate));
    });
  };
}

}  // namespace

AudioCapture::AudioCapture() : buffer_(std::make_shared<SampleBuffer>(kReservedSamples)) {}

// Members are destroyed in reverse order of declaration, which would leave the stream until last.
// Closing it here ends it before the sender and the buffer reference go.
AudioCapture::~AudioCapture() { stream_.reset(); }

Status AudioCapture::start(const AppHandle& app, std::optional<SampleSender> sender,
                           std::optional<std::string> device_name) {
  return start(app.audio_host(), std::make_shared<AppEvents>(app), std::move(sender),
               std::move(device_name));
}

Status AudioCapture::start(platform::AudioHost& host, std::shared_ptr<EventSink> events,
                           std::optional<SampleSender> sender,
                           std::optional<std::string> device_name) {
  // The device and its configuration are settled before anything is changed, so a failure up to
  // the rate check leaves a running recording as it was.
  auto found = find_input_device(host, device_name);
  if (!found) return err(found.error());
  platform::AudioDevicePtr device = std::move(*found);

  auto config = device->default_input_config();
  if (!config) return err(fmt::format("Failed to get input config: {}", config.error()));
  // A rate of 0 would make the cap 0, the resampler divide by zero and durations undefined.
  if (config->sample_rate == 0)
    return err("Failed to get input config: the device reports a sample rate of 0 Hz");

  sample_rate_ = config->sample_rate;
  std::optional<SampleSender> callback_sender;
  if (sender) {
    // Kept beside the callback's copy. Both share one token, so the receiver sees the end only
    // after both are gone.
    sender_ = sender;
    callback_sender = std::move(sender);
  }
  log::info(kTarget, "Audio device: {}Hz, {} channel(s)", config->sample_rate, config->channels);

  const std::uint64_t previous_owner = stream_ ? owner_ : 0;
  // Must come before the stream is built, because the callback carries the number. From here on a
  // stream that is still open can no longer append, and the earlier samples are gone even if the
  // new stream fails.
  const std::uint64_t owner = buffer_->reset();

  platform::StreamErrorCallback on_error = [](const std::string& message) {
    log::error(kTarget, "Audio stream error: {}", message);
  };
  auto stream = device->build_input_stream(
      *config,
      data_callback(std::move(events), std::move(callback_sender), buffer_, config->channels,
                    config->sample_rate, owner),
      std::move(on_error));
  if (!stream) {
    buffer_->set_owner(previous_owner);
    return err(fmt::format("Failed to build audio stream: {}", stream.error()));
  }
  if (auto played = (*stream)->play(); !played) {
    // The failed stream is closed before the appending right goes back to the previous one.
    stream->reset();
    buffer_->set_owner(previous_owner);
    return err(fmt::format("Failed to start audio stream: {}", played.error()));
  }
  // The old stream is let go only now that the new one plays, so a failed start never closes it.
  // The new stream and its owner number are in place before the old one is closed.
  auto replaced = std::move(stream_);
  stream_ = std::move(*stream);
  owner_ = owner;
  replaced.reset();
  return {};
}

CapturedAudio AudioCapture::stop() {
  stream_.reset();  // no callback runs after this
  // Once the callback's copy is gone too and no other is left, recv() hands out what is still
  // queued and then returns nothing.
  sender_.reset();
  return {buffer_->take(), sample_rate_};
}

// Indexes count samples at the device's rate, not at 16 kHz. Passing the returned total as the
// next start continues without gap or overlap while the same recording lasts.
NewSamples AudioCapture::new_samples_from(std::size_t start) const {
  auto [samples, total] = buffer_->copy_from(start);
  return {std::move(samples), total, sample_rate_};
}

// ----------------------------------------------------------------------------- sample maths

void mix_to_mono(const float* interleaved, std::size_t count, unsigned channels,
                 std::vector<float>& out) {
  if (channels <= 1) {
    out.assign(interleaved, interleaved + count);
    return;
  }
  const float divisor = static_cast<float>(channels);
  // Rounds up so that a trailing partial frame gets a place: 5 samples in 2 channels make 3
  // frames, the last being half of its only sample.
  out.resize((count + channels - 1) / channels);
  for (std::size_t frame = 0, i = 0; i < count; ++frame) {
    std::size_t end = std::min(count, i + channels);
    float sum = 0.0f;
    for (; i < end; ++i) sum += interleaved[i];
    out[frame] = sum / divisor;
  }
}

float audio_level(std::span<const float> mono) {
  if (mono.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : mono) sum += x * x;
  float rms = std::sqrt(sum / static_cast<float>(mono.size()));
  // A steady 0.1 has an RMS of 0.1 and gives 0.4; the level reaches its ceiling at an RMS of 0.25.
  return std::min(4.0f * rms, 1.0f);
}

// Output i is read at input position i × ratio. At 44,100 Hz the ratio is 2.75625, so output 1
// lies between samples 2 and 3 with weights 0.24375 and 0.75625. Each call starts again at
// position 0 and drops a fractional last sample: 100 samples at 48 kHz give 33.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate) {
  if (source_rate == 16000) return std::vector<float>(samples.begin(), samples.end());
  if (source_rate == 0) return {};
  const double ratio = static_cast<double>(source_rate) / 16000.0;
  const std::size_t n = samples.size();
  const auto count = static_cast<std::size_t>(static_cast<double>(n) / ratio);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const auto j = static_cast<std::size_t>(p);
    const double f = p - static_cast<double>(j);
    double v = 0.0;
    // The last sample has no right neighbour and is used as it is. This happens below 16 kHz: at 8
    // kHz the final output falls half a step past the last input.
    if (j + 1 < n)
      v = (1.0 - f) * samples[j] + f * samples[j + 1];
    else if (j < n)
      v = samples[j];
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::vector<std::string> get_input_devices(platform::AudioHost& host) {
  std::vector<std::string> names;
  auto devices = host.input_devices();
  if (!devices) return names;
  for (auto& d : *devices) {
    auto name = d->name();
    // A device whose name cannot be read is left out, so the list can be shorter than the host's.
    if (name) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace wendro

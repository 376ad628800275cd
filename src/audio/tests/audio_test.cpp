// Audio capture over the fake audio host: mix-down, levels, the 300 s cap, device selection and its
// errors, the 16 kHz chunk channel, the block buffer under concurrent readers, the resampler, and
// real speech played through the virtual input device.
#include "corvane/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>

#include "base/log.h"
#include "corvane/parakeet_eou.h"
#include "platform/fake/fake_audio_host.h"
#include "src/audio/audio.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FakeAudioHost;
using platform::FakeInputDevice;
using platform::StreamConfig;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fills in only the name and the stream format, 48 kHz mono unless told otherwise. Tests that need
// a faulty or output-only device read the options back, change a field and set them again.
FakeInputDevice::Options mic_options(std::string name, StreamConfig config = {48000, 1}) {
  FakeInputDevice::Options o;
  o.name = std::move(name);
  o.config = config;
  return o;
}

// One capture on a fake host whose default input is `mic`.
struct Rig {
  explicit Rig(StreamConfig config = {48000, 1})
      : mic(std::make_shared<FakeInputDevice>(mic_options("Built-in Microphone", config))) {
    host.add_device(mic, /*make_default=*/true);
  }
  // Takes the device before the sender, the reverse of capture.start, so a test can name a device
  // without mentioning a channel.
  Status start(std::optional<std::string> device = std::nullopt,
               std::optional<SampleSender> sender = std::nullopt) {
    return capture.start(host, events, std::move(sender), std::move(device));
  }
  // Reads from position 0 without consuming anything, so it can be called repeatedly and while the
  // recording still runs.
  std::vector<float> recorded() const { return capture.new_samples_from(0).samples; }
  // Checks the name of each event as it goes, so a test that calls this also fails if the capture
  // emits anything other than "audio-level".
  std::vector<float> levels() const {
    std::vector<float> out;
    for (auto& e : events->events()) {
      EXPECT_EQ(e.name, "audio-level");
      out.push_back(nlohmann::json::parse(e.payload_json).at("level").get<float>());
    }
    return out;
  }

  FakeAudioHost host;
  std::shared_ptr<FakeInputDevice> mic;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Declared last and therefore destroyed first, while the host, the microphone and the event sink
  // it was started with still exist.
  AudioCapture capture;
};

TEST(AudioCapture, MixesEveryFrameDownToMono) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> in;
    std::vector<float> mono;
  };
  // Named floats let the expected means be computed in the same single precision as the mix, since
  // the comparison below is exact.
  const float a = 0.2f, b = 0.4f, c = -0.7f;
  for (const Case& t : {
           // A channel count of 0 is handled like 1: the samples pass through and nothing is
           // divided by zero. With 2 channels, 0.5 and -0.5 average to 0. In the last case 7
           // samples over 3 channels make two whole frames and a lone b, which counts as b / 3.
           Case{1, {0.25f, -0.5f, 1.0f}, {0.25f, -0.5f, 1.0f}},
           Case{0, {0.25f, -0.5f}, {0.25f, -0.5f}},
           Case{2, {0.5f, -0.5f, a, b}, {0.0f, (a + b) / 2.0f}},
           // A trailing partial frame is still divided by the full channel count.
           Case{3, {a, b, c, a, b, c, b}, {(a + b + c) / 3.0f, (a + b + c) / 3.0f, b / 3.0f}},
       }) {
    SCOPED_TRACE(testing::Message() << t.channels << " channel(s)");
    Rig rig({48000, t.channels});
    ASSERT_TRUE(rig.start());
    // The stream is opened with the device's own channel count, so the reduction to mono happens
    // on the capture's side and not in the device.
    EXPECT_EQ(rig.mic->last_config().channels, t.channels);
    rig.mic->push(t.in);
    EXPECT_THAT(rig.recorded(), ElementsAreArray(t.mono));
  }
}

TEST(AudioCapture, EmitsTheLevelOfEveryBufferEvenAnEmptyOne) {
  Rig rig({16000, 2});
  ASSERT_TRUE(rig.start());
  // A square wave has the same peak, mean magnitude and RMS, so its amplitude alone fixes the
  // expected level: four times the amplitude, as in 0.1 giving 0.4.
  auto square = [](float amp, std::size_t frames) {
    std::vector<float> v;
    for (std::size_t i = 0; i < frames; ++i) {
      float x = i % 2 ? -amp : amp;
      v.push_back(x);  // both channels alike, so the mono mix keeps the amplitude
      v.push_back(x);
    }
    return v;
  };
  rig.mic->push(square(0.3f, 480));
  rig.mic->push(square(0.1f, 480));
  rig.mic->push(std::vector<float>{});
  rig.mic->push({0.5f, -0.5f});  // cancels out in the mix
  auto levels = rig.levels();
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[0], 1.0f);  // 4 × 0.3 capped at 1
  EXPECT_NEAR(levels[1], 0.4f, 1e-6);
  EXPECT_EQ(levels[2], 0.0f);
  EXPECT_EQ(levels[3], 0.0f);
  // The payload is compared as text because the listening page gets exactly this string: whole
  // levels are written with a decimal part, 1.0 and 0.0.
  EXPECT_EQ(rig.events->events()[0].payload_json, R"({"level":1.0})");
  EXPECT_EQ(rig.events->events()[2].payload_json, R"({"level":0.0})");
  // The cancelled stereo frame still adds one mono sample of 0; silence is recorded, and only the
  // empty buffer adds nothing.
  EXPECT_EQ(rig.recorded().size(), 480u + 480u + 0u + 1u);
}

// The cap is tested once for each buffer, before it is stored, and a buffer is never split. So a
// recording can pass the cap by up to one buffer less a sample, and code that sizes anything from
// the cap has to allow for that.
TEST(AudioCapture, KeepsThreeHundredSecondsPlusTheLastBuffer) {
  Rig rig({48000, 1});
  ASSERT_TRUE(rig.start());
  // 14,400,000 mono samples. The cap is a time, so the sample count follows from the device rate.
  const std::size_t cap = 48000u * 300u;
  rig.mic->push(std::vector<float>(cap - 10, 0.01f));
  rig.mic->push(std::vector<float>(480, 0.02f));  // starts below the cap, so it lands whole
  // A start position past the end copies no samples but still reports the total, which makes this
  // a cheap way to ask for the length. Here it is (cap - 10) + 480 = cap + 470.
  EXPECT_EQ(rig.capture.new_samples_from(SIZE_MAX).total, cap + 470);
  rig.mic->push(std::vector<float>(480, 0.03f));
  // This buffer began at cap + 470, already over the limit, so it was dropped whole and the total
  // stayed the same.
  EXPECT_EQ(rig.capture.new_samples_from(SIZE_MAX).total, cap + 470);
  EXPECT_EQ(rig.levels().size(), 3u) << "levels go on past the cap";
  // The first push filled positions 0 to cap - 11, so reading from cap - 11 gives its last sample
  // followed by all 480 of the second push: 481 in total, and none of the third.
  auto tail = rig.capture.new_samples_from(cap - 11).samples;
  ASSERT_EQ(tail.size(), 481u);
  EXPECT_EQ(tail.front(), 0.01f);
  EXPECT_EQ(tail.back(), 0.02f);
}

TEST(AudioCapture, NewSamplesFromReturnsOnlyTheTail) {
  Rig rig({44100, 1});
  ASSERT_TRUE(rig.start());
  rig.mic->push({1, 2, 3});
  auto first = rig.capture.new_samples_from(0);
  EXPECT_THAT(first.samples, ElementsAre(1, 2, 3));
  EXPECT_EQ(first.total, 3u);
  EXPECT_EQ(first.sample_rate, 44100u);
  rig.mic->push({4, 5});
  // The total of one read is the start of the next. A reader that polls this way gets each sample
  // once, with no gap and no overlap.
  EXPECT_THAT(rig.capture.new_samples_from(first.total).samples, ElementsAre(4, 5));
  // A position beyond the end is not an error: the copy is empty, and the total of 5 lets the
  // reader find its place again.
  auto beyond = rig.capture.new_samples_from(99);
  EXPECT_THAT(beyond.samples, IsEmpty());
  EXPECT_EQ(beyond.total, 5u);
}

TEST(AudioCapture, StopHandsOverTheRecordingAndLeavesItEmpty) {
  Rig rig({44100, 1});
  // Stopping a capture that never started is allowed and gives an empty recording at 48000, the
  // rate held before any device has set one.
  auto idle = rig.capture.stop();
  EXPECT_THAT(idle.samples, IsEmpty());
  EXPECT_EQ(idle.sample_rate, 48000u);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(rig.start());
  log::flush();  // standard output is written by the log's own thread
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("[wendro_lib::audio][INFO] Audio device: 44100Hz, 1 channel(s)"));
  EXPECT_TRUE(rig.capture.is_recording());
  rig.mic->push({0.1f, 0.2f});
  auto taken = rig.capture.stop();
  EXPECT_FALSE(rig.capture.is_recording());
  // Stopping closes the stream and does not merely pause it, so the device is free for others.
  EXPECT_EQ(rig.mic->open_streams(), 0);
  EXPECT_THAT(taken.samples, ElementsAre(0.1f, 0.2f));
  EXPECT_EQ(taken.sample_rate, 44100u);
  EXPECT_EQ(rig.mic->push({0.3f}), 0) << "nothing listens after stop";

  // A second stop finds no samples, because the first one took them, but the rate of the last
  // device stays.
  auto again = rig.capture.stop();
  EXPECT_THAT(again.samples, IsEmpty());
  EXPECT_EQ(again.sample_rate, 44100u);

  // A later recording starts empty and grows past the room given away.
  ASSERT_TRUE(rig.start());
  rig.mic->push(std::vector<float>(100000, 0.5f));
  EXPECT_EQ(rig.capture.stop().samples.size(), 100000u);
}

// Names are matched exactly among the devices that can record. The output-only device and the one
// whose name cannot be read are added before the USB pair, so the search has to pass over both
// without failing.
TEST(AudioCapture, OpensTheDeviceWithExactlyTheGivenName) {
  Rig rig;
  auto speakers = std::make_shared<FakeInputDevice>(mic_options("Speakers"));
  auto opts = speakers->options();
  opts.input = false;
  speakers->set_options(opts);
  auto nameless = std::make_shared<FakeInputDevice>(mic_options(""));
  opts = nameless->options();
  opts.name_error = "unreadable";
  nameless->set_options(opts);
  // The two devices share a name but differ in rate, so the 32000 checked below shows which of
  // them was opened.
  auto usb_a = std::make_shared<FakeInputDevice>(mic_options("USB Mic", {32000, 2}));
  auto usb_b = std::make_shared<FakeInputDevice>(mic_options("USB Mic", {8000, 1}));
  rig.host.add_device(speakers);
  rig.host.add_device(nameless);
  rig.host.add_device(usb_a);
  rig.host.add_device(usb_b);

  ASSERT_TRUE(rig.start("USB Mic"));
  EXPECT_EQ(usb_a->playing_streams(), 1) << "the first device of that name";
  EXPECT_EQ(usb_b->open_streams(), 0);
  EXPECT_EQ(rig.capture.sample_rate(), 32000u);
  rig.capture.stop();

  ASSERT_TRUE(rig.start(""));
  EXPECT_EQ(rig.mic->playing_streams(), 1) << "an empty name means the default input";
  rig.capture.stop();

  struct Case {
    std::string name;
    std::string error;
  };
  // These names miss by letter case, by belonging to a device without input, and by a trailing
  // space. None of them falls back to the default input.
  for (const Case& t : {Case{"usb mic", "Input device 'usb mic' not found"},
                        Case{"Speakers", "Input device 'Speakers' not found"},
                        Case{"USB Mic ", "Input device 'USB Mic ' not found"}}) {
    auto started = rig.start(t.name);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), t.error);
  }
  // When the devices cannot be listed, the host's own message comes back unchanged, not a "not
  // found" that would blame the name.
  rig.host.fail_enumeration("The audio system is not running");
  auto started = rig.start("USB Mic");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "The audio system is not running");
}

TEST(AudioCapture, StartErrorsLeaveTheCaptureAsThePartiesExpect) {
  {
    Rig rig;
    rig.host.set_default(nullptr);
    auto started = rig.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No input device available");
  }
  // Failures before the stream is built leave the capture untouched, a device rate of 0 included.
  for (auto [config_error, rate] : {std::pair<std::string, std::uint32_t>{"no config", 44100},
                                    std::pair<std::string, std::uint32_t>{"", 0}}) {
    // A recording at 8000 Hz is already running with one sample in it, so any change made by the
    // failed start would show in the rate, the stream or the samples.
    Rig rig({8000, 1});
    ASSERT_TRUE(rig.start());
    rig.mic->push({0.5f});
    auto broken = std::make_shared<FakeInputDevice>(mic_options("Broken", {rate, 1}));
    auto opts = broken->options();
    opts.config_error = config_error;
    broken->set_options(opts);
    // Becoming the default makes the next start, which names no device, choose the broken one.
    rig.host.add_device(broken, /*make_default=*/true);
    auto started = rig.start();
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error(), ::testing::StartsWith("Failed to get input config: "));
    // The full text is compared only where the test supplied the cause; for the rate of 0 just the
    // prefix is fixed.
    if (!config_error.empty()) {
      EXPECT_EQ(started.error(), "Failed to get input config: no config");
    }
    EXPECT_TRUE(rig.capture.is_recording());
    EXPECT_EQ(rig.capture.sample_rate(), 8000u);
    rig.mic->push({0.25f});
    // Both the sample from before the failed start and the one after it are present, so the
    // running recording was neither cleared nor interrupted.
    EXPECT_THAT(rig.recorded(), ElementsAre(0.5f, 0.25f));
  }
  // Failures of the stream itself leave the rate set and the buffer empty.
  for (bool at_play : {false, true}) {
    Rig rig({8000, 1});
    auto other = std::make_shared<FakeInputDevice>(mic_options("Other", {22050, 1}));
    auto opts = other->options();
    (at_play ? opts.play_error : opts.build_error) = "device busy";
    other->set_options(opts);
    rig.host.add_device(other);
    auto started = rig.start("Other");
    ASSERT_FALSE(started);
    // The two prefixes tell a stream that could not be built from one that was built but would not
    // play.
    EXPECT_EQ(started.error(), at_play ? "Failed to start audio stream: device busy"
                                       : "Failed to build audio stream: device busy");
    EXPECT_FALSE(rig.capture.is_recording());
    // The rate is already that of the device that failed, not the 8000 of the default microphone,
    // so after such an error the rate says nothing about a working stream.
    EXPECT_EQ(rig.capture.sample_rate(), 22050u);
    EXPECT_EQ(other->open_streams(), 0) << "a stream that failed to play is closed";
  }
}

// The old stream is closed only once the new one plays. Both are therefore open for a moment, and
// the old one must be kept out of the new recording during that time. The same order is what lets
// the old stream carry on when the new one fails.
TEST(AudioCapture, RestartReplacesTheStreamWithoutMixingTheOldOneIn) {
  Rig rig({16000, 1});
  auto usb = std::make_shared<FakeInputDevice>(mic_options("USB Mic", {48000, 1}));
  rig.host.add_device(usb);
  ASSERT_TRUE(rig.start());
  rig.mic->push({0.1f, 0.1f});

  // The old stream keeps delivering while the new one starts; none of it reaches the new recording.
  auto opts = usb->options();
  // Runs inside the start of the USB stream, while the built-in microphone's stream is still open,
  // which reproduces the overlap at a fixed point without threads.
  opts.on_play = [&] { rig.mic->push({0.9f, 0.9f, 0.9f}); };
  usb->set_options(opts);
  ASSERT_TRUE(rig.start("USB Mic"));
  EXPECT_EQ(rig.mic->open_streams(), 0) << "the replaced stream is closed";
  usb->push({0.2f});
  // Only the new device's sample is there: the two 0.1 samples went when the buffer was reset, and
  // the 0.9 samples were refused.
  EXPECT_THAT(rig.recorded(), ElementsAre(0.2f));
  EXPECT_EQ(rig.capture.sample_rate(), 48000u);

  // When the new stream fails to play, the old one records on into the emptied buffer.
  opts.on_play = nullptr;
  // Copies the current options and changes just the play error, so the device can still be found
  // and its stream built before it fails.
  rig.mic->set_options([&] {
    auto o = rig.mic->options();
    o.play_error = "gone";
    return o;
  }());
  ASSERT_FALSE(rig.start());
  EXPECT_TRUE(rig.capture.is_recording());
  usb->push({0.3f});
  // The 0.2 recorded earlier is gone although the start failed: the buffer is emptied before the
  // new stream is asked to play.
  EXPECT_THAT(rig.recorded(), ElementsAre(0.3f));
}

TEST(AudioCapture, StreamErrorsAreLoggedAndRecordingGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  testing::internal::CaptureStdout();
  // An error reported by the device in mid-stream reaches only the log. The stream is not closed,
  // and later buffers are stored as usual.
  rig.mic->report_error("The requested device is no longer available");
  log::flush();  // standard output is written by the log's own thread
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("[wendro_lib::audio][ERROR] Audio stream error: The requested device is "
                        "no longer available"));
  EXPECT_TRUE(rig.capture.is_recording());
  rig.mic->push({0.5f});
  EXPECT_THAT(rig.recorded(), ElementsAre(0.5f));
}

TEST(AudioCapture, SendsEveryBufferAt16kHzUntilStopped) {
  Rig rig({48000, 2});
  auto [sender, receiver] = make_sample_channel();
  ASSERT_TRUE(rig.start(std::nullopt, std::move(sender)));
  std::vector<float> stereo;
  // The integer division i / 2 gives both channels of a frame the same value, so the mono mix is a
  // ramp from 0 to 479/480.
  for (int i = 0; i < 960; ++i) stereo.push_back(static_cast<float>(i / 2) / 480.0f);
  rig.mic->push(stereo);
  rig.mic->push(stereo);
  std::vector<float> mono;
  mix_to_mono(stereo.data(), stereo.size(), 2, mono);
  // The expectation comes from the same mixing and resampling functions the capture offers to
  // others, applied to one buffer alone. 960 values are 480 frames, or 10 ms, and 480 / 3 = 160
  // samples.
  const auto expected = resample_to_16k(mono, 48000);
  ASSERT_EQ(expected.size(), 160u);
  // Each pushed buffer arrives as its own message. The two are equal because no resampling
  // position is carried from one buffer to the next.
  EXPECT_EQ(receiver.try_recv(), expected);
  EXPECT_EQ(receiver.try_recv(), expected);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);

  rig.capture.stop();
  // recv waits for a message or for the last sender to go, so a sender kept alive after stop would
  // hang the test here and not just fail it.
  EXPECT_EQ(receiver.recv(), std::nullopt) << "stop drops every sending end";
}

TEST(AudioCapture, AGoneReceiverDoesNotDisturbTheRecording) {
  Rig rig({16000, 1});
  {
    // The receiver goes out of scope with this block while the capture still holds the sender, so
    // the push below has nobody to send to.
    auto [sender, receiver] = make_sample_channel();
    ASSERT_TRUE(rig.start(std::nullopt, std::move(sender)));
  }
  rig.mic->push({0.5f, 0.25f});
  EXPECT_THAT(rig.recorded(), ElementsAre(0.5f, 0.25f));
  EXPECT_EQ(rig.levels().size(), 1u);
}

// The list keeps the host's order and leaves out devices that have no input, no readable name or
// no readable input format. Equal names are not merged, so a name in the list may stand for more
// than one device.
TEST(GetInputDevices, ListsDevicesThatCanRecordInOrderWithDuplicates) {
  FakeAudioHost host;
  EXPECT_THAT(get_input_devices(host), IsEmpty());
  auto device = [&](std::string name, auto change) {
    auto d = std::make_shared<FakeInputDevice>(mic_options(std::move(name)));
    auto o = d->options();
    change(o);
    d->set_options(o);
    host.add_device(d);
  };
  auto none = [](FakeInputDevice::Options&) {};
  device("Mic A", none);
  device("Speakers", [](auto& o) { o.input = false; });
  device("Nameless", [](auto& o) { o.name_error = "unreadable"; });
  device("Broken", [](auto& o) { o.config_error = "cannot read"; });
  device("Mic B", none);
  device("Mic A", none);
  EXPECT_THAT(get_input_devices(host), ElementsAre("Mic A", "Mic B", "Mic A"));
  // Unlike a start by name, listing has no way to report a failure: it ends in an empty list, the
  // same as having no devices.
  host.fail_enumeration("no host");
  EXPECT_THAT(get_input_devices(host), IsEmpty());
}

// ------------------------------------------------------------------------------ block buffer

std::vector<float> ramp(std::size_t from, std::size_t to) {
  // Each value equals its own position, so a copied sample shows where it came from. Floats hold
  // whole numbers exactly up to 16,777,216, well above the 400,000 used below.
  std::vector<float> v(to - from);
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

TEST(SampleBuffer, CopiesAcrossBlockBoundaries) {
  const std::size_t k = SampleBuffer::kBlockSamples;
  const std::size_t total = 2 * k + 3;
  SampleBuffer buffer(k);  // one reserved block, the rest allocated as it grows
  // reset empties the buffer and returns the token that append asks for. A writer still holding an
  // earlier token is refused, which keeps a replaced stream out of a new recording.
  auto owner = buffer.reset();
  const auto all = ramp(0, total);
  // Pieces that straddle the block edges in different ways.
  for (std::size_t pos = 0, step = 1; pos < total; pos += step, step = step * 7 + 3) {
    std::size_t n = std::min(step, total - pos);
    // UINT64_MAX as the limit turns the cap off, so only the owner can cause a refusal.
    ASSERT_TRUE(buffer.append(owner, all.data() + pos, n, UINT64_MAX));
  }
  // Starts at, just before and just after a block edge, at the very end and beyond it. For total +
  // 10 the expected ramp is empty while the reported size is still the full total.
  for (std::size_t start :
       {std::size_t{0}, std::size_t{1}, k - 1, k, k + 1, 2 * k, total, total + 10}) {
    SCOPED_TRACE(start);
    auto [copy, size] = buffer.copy_from(start);
    EXPECT_EQ(size, total);
    EXPECT_EQ(copy, ramp(std::min(start, total), total));
  }
  EXPECT_EQ(buffer.take(), all);
  EXPECT_EQ(buffer.size(), 0u);
  // The token is checked even though the buffer has just been emptied and has room.
  EXPECT_FALSE(buffer.append(owner - 1, all.data(), 1, UINT64_MAX)) << "a stale owner";
}

// Readers copying while the audio thread appends always see a whole, ordered prefix; a reader
// that still holds blocks of a recording that was reset keeps seeing its samples unchanged.
TEST(SampleBuffer, ReadersNeverSeeTornOrRewrittenSamples) {
  // Room for 100,000 samples against 400,000 written makes the buffer grow while it is being read,
  // which is when a reader could meet a block that is not ready.
  SampleBuffer buffer(100000);
  auto owner = buffer.reset();
  const std::size_t total = 400000;
  const auto all = ramp(0, total);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::size_t pos = 0; pos < total; pos += 441) {
      buffer.append(owner, all.data() + pos, std::min<std::size_t>(441, total - pos), UINT64_MAX);
    }
    done = true;
  });
  std::size_t last_size = 0, checks = 0;
  // The extra condition guarantees at least five reads even if the writer finishes before the
  // first one.
  while (!done || checks < 5) {
    // Scatters the starts over the part already known to exist. The + 1 keeps the divisor above 0
    // while nothing has been read yet.
    std::size_t start = (checks * 7919) % (last_size + 1);
    auto [copy, size] = buffer.copy_from(start);
    // The size may only grow between reads. The copy must also match the size returned with it:
    // both describe one moment, not two.
    ASSERT_GE(size, last_size);
    ASSERT_EQ(copy.size(), size - std::min(start, size));
    for (std::size_t i = 0; i < copy.size(); i += 97)
      ASSERT_EQ(copy[i], static_cast<float>(start + i));
    // The newest sample is checked on every read, since the stride of 97 may skip it and it is the
    // one most likely to be incomplete.
    if (!copy.empty()) {
      ASSERT_EQ(copy.back(), static_cast<float>(size - 1));
    }
    last_size = size;
    ++checks;
  }
  writer.join();
  auto [before_reset, size] = buffer.copy_from(0);
  buffer.reset();
  auto owner2 = buffer.reset();
  std::vector<float> other(total, -1.0f);
  buffer.append(owner2, other.data(), other.size(), UINT64_MAX);
  EXPECT_EQ(before_reset, all);
}

// ---------------------------------------------------------------------------------- resampling

TEST(ResampleTo16k, LengthsAndValues) {
  struct Case {
    std::vector<float> in;
    std::uint32_t rate;
    std::vector<float> out;
  };
  // Output i is read at position i × rate / 16000 by linear interpolation, and the length is the
  // input length × 16000 / rate, truncated. At 24000 the step is 1.5, so four samples give two,
  // the second halfway between 1 and 2. At 48000 two samples are too few for even one output.
  for (const Case& t : {
           Case{{0.1f, 0.2f, 0.3f}, 16000, {0.1f, 0.2f, 0.3f}},  // a copy
           Case{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 48000, {0, 3, 6}},  // every third sample
           Case{{0.5f, 1}, 48000, {}}, Case{{0.5f, 1, 2}, 48000, {0.5f}},
           Case{{0, 1, 2, 3}, 24000, {0, 1.5f}},
           // Upsampling: the last position has no right neighbour and repeats the last sample.
           Case{{0, 1, 2}, 8000, {0, 0.5f, 1, 1.5f, 2, 2}}, Case{{}, 44100, {}},
           Case{{1, 2, 3}, 0, {}},  // no rate, no samples (and no division by zero)
       }) {
    SCOPED_TRACE(testing::Message() << t.in.size() << " samples at " << t.rate);
    EXPECT_EQ(resample_to_16k(t.in, t.rate), t.out);
  }
  // 48000 × 16000 / 44100 is 17414.97, and the fraction is dropped, not rounded up.
  EXPECT_EQ(resample_to_16k(std::vector<float>(48000, 0.5f), 44100).size(), 17414u);
  // 44.1 kHz: position 1 is 2.75625 input samples in.
  auto r = resample_to_16k(ramp(0, 10), 44100);
  ASSERT_EQ(r.size(), 3u);
  // On a ramp the interpolated value equals the position it was read at, so this checks the
  // position itself.
  EXPECT_FLOAT_EQ(r[1], 2.75625f);
}

// ------------------------------------------------------------------------------ real speech

// Normalised correlation of two signals over their common length.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  // The means are not removed and the signals are not aligned, so a change of volume leaves the
  // result alone but a delay lowers it.
  std::size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  // 1 means the same shape. A silent signal makes this 0 / 0, a NaN, which fails the greater-than
  // check that uses it.
  return ab / std::sqrt(aa * bb);
}

// The sample speech, converted by sox to other rates and channel counts, played through the
// virtual input device and captured: what comes out at 16 kHz is the original speech, and both
// recognisers' front ends take it.
TEST(CaptureOfSpeech, VirtualDeviceCaptureAndResamplingGiveBackTheSpeech) {
  auto reference = platform::read_sound_file(fs::path(WENDRO_SAMPLES_DIR) / "jfk.wav");
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_EQ(reference->config.sample_rate, 16000u);
  struct Case {
    fs::path file;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames_per_buffer;
    double min_correlation;
  };
  const fs::path fixtures = fs::path(WENDRO_FIXTURES_DIR) / "audio";
  // 48000 and 32000 are whole multiples of 16000, so each output falls on an input sample. At
  // 44100 most fall between two, and the required match is lower. The 0.0 of the last case is
  // never compared, as that case takes the branch for exact equality.
  for (const Case& t : {
           Case{fixtures / "jfk_48000_2ch.wav", 48000, 2, 512, 0.999},
           Case{fixtures / "jfk_44100_1ch.wav", 44100, 1, 441, 0.99},
           Case{fixtures / "jfk_32000_3ch.wav", 32000, 3, 1000, 0.999},
           Case{fs::path(WENDRO_SAMPLES_DIR) / "jfk.mp3", 16000, 1, 160, 0.0},
       }) {
    SCOPED_TRACE(t.file.filename().string());
    auto source = platform::read_sound_file(t.file);
    ASSERT_TRUE(source) << source.error();
    // The samples of a file are interleaved, so the number of mono samples to expect is the count
    // divided by the channels.
    const std::size_t frames = source->samples.size() / t.channels;

    FakeAudioHost host;
    platform::FileInputDevice::Options options;
    options.file = t.file;
    options.pacing = platform::FilePacing::Instant;
    options.frames_per_buffer = t.frames_per_buffer;
    host.add_device(std::make_shared<platform::FileInputDevice>(options), true);
    auto events = std::make_shared<RecordingEventSink>();
    AudioCapture capture;
    ASSERT_TRUE(capture.start(host, events, std::nullopt, platform::kVirtualInputName));
    // If the deadline passes, the loop ends normally and the sample count check after stop reports
    // the shortfall.
    auto until = std::chrono::steady_clock::now() + 60s;  // against a hang
    while (capture.new_samples_from(SIZE_MAX).total < frames &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    auto recording = capture.stop();
    ASSERT_EQ(recording.samples.size(), frames);
    EXPECT_EQ(recording.sample_rate, t.rate);
    // One level event for each buffer, rounded up because the last buffer of the file may be only
    // partly filled.
    EXPECT_EQ(events->events().size(), (frames + t.frames_per_buffer - 1) / t.frames_per_buffer);

    auto at16k = resample_to_16k(recording.samples, recording.sample_rate);
    EXPECT_EQ(at16k.size(), static_cast<std::size_t>(frames / (t.rate / 16000.0)));
    // The tolerance of 2000 samples is 125 ms at 16 kHz.
    EXPECT_NEAR(static_cast<double>(at16k.size()), reference->samples.size(), 2000.0);
    if (t.rate == 16000 && t.channels == 1) {
      EXPECT_EQ(at16k, source->samples);  // the compressed file decodes with its own delay
    } else {
      EXPECT_GT(correlation(at16k, reference->samples), t.min_correlation);
    }
    EXPECT_TRUE(std::all_of(at16k.begin(), at16k.end(), [](float x) { return std::isfinite(x); }));

    // On into both recognisers' front ends: the whole recording for the offline one, the newest
    // 4 s window for the streaming one.
    auto tdt =
        corvane::extract_features_raw(at16k, 16000, 1, corvane::preprocessor_default_params());
    ASSERT_TRUE(tdt.ok());
    // One row for every 160 samples, a 10 ms step, plus one.
    EXPECT_EQ(tdt->dim(0), static_cast<std::int64_t>(at16k.size() / 160 + 1));
    EXPECT_TRUE(
        std::all_of(tdt->data.begin(), tdt->data.end(), [](float v) { return std::isfinite(v); }));
    const auto filterbank =
        corvane::SparseFilterbank::from_dense(corvane::ParakeetEOU::create_mel_filterbank());
    // last() requires the recording to hold at least 64000 samples; a shorter sample file would
    // break that precondition.
    const std::span<const float> window = std::span<const float>(at16k).last(64000);
    const auto eou = corvane::ParakeetEOU::compute_features(window, filterbank,
                                                            corvane::ParakeetEOU::create_window());
    ASSERT_FALSE(eou.data.empty());
    EXPECT_TRUE(
        std::all_of(eou.data.begin(), eou.data.end(), [](float v) { return std::isfinite(v); }));
    // The finite check would also pass on features that are all zero, so at least one has to be
    // positive.
    EXPECT_GT(*std::max_element(eou.data.begin(), eou.data.end()), 0.0f) << "speech, not silence";
  }
}

}  // namespace
}  // namespace wendro

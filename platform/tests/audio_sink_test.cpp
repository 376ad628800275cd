// The audio output seam: the fake's recorded buffers on its virtual clock, its control verbs, and
// the PortAudio backend on whatever this machine has (often no output device at all).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fake/fake_audio_sink.h"
#include "platform/linux/portaudio_sink.h"

namespace wendro::platform {
namespace {

using namespace std::chrono_literals;

// Plays samples through the output seam with the same calls on the fake and on PortAudio:
// open_default gives a stream, the stream makes a sink, append queues samples and empty tells
// whether they have played out. With the fake's clock in manual mode, time moves when a test
// advances it, so start, end and stop times in the recorded buffers can be compared exactly. The
// control verbs drive the same fake through JSON, while the PortAudio test runs in real time and
// is skipped where no device opens.
TEST(FakeAudioOutput, PlaysBuffersBackToBackOnTheVirtualClock) {
  FakeAudioOutput out;
  out.clock().set_manual(true);
  const auto t0 = out.clock().now();
  auto stream = out.open_default();
  ASSERT_TRUE(stream);
  auto sink = (*stream)->create_sink();
  ASSERT_TRUE(sink);
  EXPECT_TRUE((*sink)->empty());
  (*sink)->append(std::vector<std::int16_t>(24000, 7), 24000);  // 1 s
  out.clock().advance(250ms);
  (*sink)->append(std::vector<std::int16_t>(12000, 8), 24000);  // 0.5 s, after the first
  auto b = out.buffers();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].starts_at, t0);
  EXPECT_EQ(b[0].ends_at, t0 + 1s);
  EXPECT_EQ(b[1].queued_at, t0 + 250ms);
  EXPECT_EQ(b[1].starts_at, t0 + 1s);
  EXPECT_EQ(b[1].ends_at, t0 + 1500ms);
  EXPECT_EQ(b[1].samples.front(), 8);
  EXPECT_FALSE((*sink)->empty());
  // 250 + 1249 is 1499 ms, one short of the second buffer's end at 1500. The next millisecond
  // reaches that end exactly, which already counts as played.
  out.clock().advance(1249ms);
  EXPECT_FALSE((*sink)->empty());
  out.clock().advance(1ms);
  EXPECT_TRUE((*sink)->empty());

  // A stop cuts what plays and drops what waits.
  (*sink)->append(std::vector<std::int16_t>(24000, 1), 24000);
  (*sink)->append(std::vector<std::int16_t>(24000, 2), 24000);
  out.clock().advance(100ms);
  (*sink)->stop();
  EXPECT_TRUE((*sink)->empty());
  // Time stood at 1500 ms, so the third buffer started there and is cut at 1600. The fourth, due
  // at 2500, gets the same stop time without having started, while the finished second buffer has
  // none.
  b = out.buffers();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_FALSE(b[1].stopped_at);
  EXPECT_EQ(b[2].stopped_at, t0 + 1600ms);
  EXPECT_EQ(b[3].stopped_at, t0 + 1600ms);
  EXPECT_EQ(out.streams_open(), 1);
  sink->reset();
  stream->reset();
  EXPECT_EQ(out.streams_open(), 0);
  EXPECT_EQ(out.streams_opened(), 1);
}

TEST(FakeAudioOutput, SleepersWakeWhenTheTestMovesTime) {
  FakeAudioOutput out;
  out.clock().set_manual(true);
  const auto t0 = out.clock().now();
  std::vector<PlaybackClock::time_point> woke;
  std::thread sleeper([&] {
    // After the jump to 437 ms the target of 300 ms is in the past, so that sleep returns at once
    // and 437 is noted twice. woke needs no lock, as it is read after the join.
    for (auto at : {t0 + 80ms, t0 + 437ms, t0 + 300ms}) {  // the last one has passed
      out.clock().sleep_until(at);
      woke.push_back(out.clock().now());
    }
  });
  // The thread may not have gone to sleep yet, so the call has to wait for it before moving time
  // to its target.
  EXPECT_EQ(out.clock().advance_to_next_sleeper(60s), t0 + 80ms);
  EXPECT_EQ(out.clock().advance_to_next_sleeper(60s), t0 + 437ms);
  sleeper.join();
  EXPECT_EQ(woke, (std::vector<PlaybackClock::time_point>{t0 + 80ms, t0 + 437ms, t0 + 437ms}));
  EXPECT_FALSE(out.clock().advance_to_next_sleeper(10ms));

  // Real mode: time runs.
  out.clock().set_manual(false);
  auto before = out.clock().now();
  out.clock().sleep_until(before + 20ms);
  EXPECT_GE(out.clock().now(), before + 20ms);
}

TEST(FakeAudioOutput, FailuresAndControlVerbs) {
  FakeAudioOutput out;
  ControlChannel channel;
  add_audio_output_verbs(channel, out);
  ASSERT_TRUE(channel.run("fail_audio_output", Json{{"error", "no default output device"}}));
  auto refused = out.open_default();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no default output device");
  // A null error clears the failure, and so does leaving error out, as the later fail_audio_sink
  // call does.
  ASSERT_TRUE(channel.run("fail_audio_output", Json{{"error", nullptr}}));
  ASSERT_TRUE(channel.run("fail_audio_sink", Json{{"error", "busy"}}));
  auto stream = out.open_default();
  ASSERT_TRUE(stream);
  auto sink_refused = (*stream)->create_sink();
  ASSERT_FALSE(sink_refused);
  EXPECT_EQ(sink_refused.error(), "busy");
  ASSERT_TRUE(channel.run("fail_audio_sink", Json::object()));

  ASSERT_TRUE(channel.run("audio_clock", Json{{"manual", true}}));
  auto sink = (*stream)->create_sink();
  ASSERT_TRUE(sink);
  (*sink)->append({1, -2, 3}, 24000);
  ASSERT_TRUE(channel.run("advance_audio_clock", Json{{"ms", 1000}}));
  auto listed = channel.run("audio_buffers", Json{{"samples", true}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["sampleCount"], 3);
  EXPECT_EQ((*listed)[0]["sampleRate"], 24000);
  EXPECT_EQ((*listed)[0]["samples"], Json::array({1, -2, 3}));
  // Three samples at 24000 Hz are over long before 1000 ms, and a buffer that played to its end
  // has no stop time.
  EXPECT_TRUE((*listed)[0]["stoppedAtMs"].is_null());
  // Without the manual argument the verb reports the clock's state and leaves the mode as it was.
  auto clock = channel.run("audio_clock", Json::object());
  EXPECT_TRUE((*clock)["manual"].get<bool>());
  // The refused open_default at the start is not counted.
  EXPECT_EQ((*channel.run("audio_streams", Json::object()))["opened"], 1);
  ASSERT_TRUE(channel.run("clear_audio_buffers", Json::object()));
  EXPECT_TRUE(channel.run("audio_buffers", Json::object())->empty());
  EXPECT_FALSE(channel.run("advance_audio_clock", Json{{"ms", -1}}));
}

// Whatever the machine has: a device that plays (and reports having played), or a clear cause
// at once, never a hang.
TEST(PortAudioOutput, OpensTheDefaultDeviceOrSaysWhyAtOnce) {
  auto output = make_portaudio_output();
  auto begin = std::chrono::steady_clock::now();
  auto stream = output->open_default();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);  // a hang, not a slow machine
  if (!stream) {
    EXPECT_FALSE(stream.error().empty());
    GTEST_SKIP() << "no output device here: " << stream.error();
  }
  auto sink = (*stream)->create_sink();
  ASSERT_TRUE(sink);
  (*sink)->append(std::vector<std::int16_t>(2400, 0), 24000);  // 100 ms of silence
  // The buffer lasts 100 ms; the limit turns a device that never finishes into a failure instead
  // of a hang.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(*sink)->empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE((*sink)->empty());
  (*sink)->append(std::vector<std::int16_t>(240000, 0), 24000);
  (*sink)->stop();
  // 240000 samples at 24000 Hz would play for ten seconds, so an empty sink right here is the work
  // of the stop.
  EXPECT_TRUE((*sink)->empty());
}

}  // namespace
}  // namespace wendro::platform

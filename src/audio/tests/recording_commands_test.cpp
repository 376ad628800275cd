// The recording commands through the command layer, recording from fake input devices: the
// placeholder text, the history entry, the events, the device choice and the refusals.
#include "src/audio/recording_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/audio/audio.h"
#include "src/store/history.h"
#include "src/tests/app_fixture.h"

namespace wendro {
namespace {

using platform::FakeInputDevice;
using platform::Json;
using ::testing::IsEmpty;
using testing::TestApp;

// Leaves the device in the caller's hands as well as the host's, so a test can push samples into
// it and count its streams after the command layer has opened it.
std::shared_ptr<FakeInputDevice> add_mic(TestApp& t, std::string name,
                                         platform::StreamConfig config, bool make_default) {
  FakeInputDevice::Options o;
  o.name = std::move(name);
  o.config = config;
  auto mic = std::make_shared<FakeInputDevice>(o);
  t.audio().add_device(mic, make_default);
  return mic;
}

// Filters by name because a recording also emits an "audio-level" event for each buffer, which
// would upset a plain count.
std::vector<platform::EmittedEvent> events_named(TestApp& t, std::string_view name) {
  std::vector<platform::EmittedEvent> out;
  for (auto& e : t.shell().emitted_events())
    if (e.event == name) out.push_back(e);
  return out;
}

std::string placeholder(const std::string& model, std::size_t samples, std::size_t words) {
  // Built by hand and not through recording_placeholder, so a change to the format there is
  // noticed. The three escaped bytes are the em dash in UTF-8.
  return "[Transcription from " + model + " \xE2\x80\x94 " + std::to_string(samples) +
         " samples at 16kHz, vocabulary: " + std::to_string(words) + " words]";
}

TEST(RecordingCommands, OneSecondAt48kHzBecomesAPlaceholderAndAHistoryEntry) {
  TestApp t;
  t.setup();
  auto mic = add_mic(t, "Built-in Microphone", {48000, 1}, true);
  // Drops whatever setup emitted, so the counts below cover the recording alone.
  t.shell().clear_emitted_events();

  auto started = t.call("start_recording");
  ASSERT_TRUE(started->ok()) << started->error();
  // The command has no value to give, and both its result and the event's payload arrive as JSON
  // null.
  EXPECT_EQ(started->result_text(), "null");
  auto recording_started = events_named(t, "recording-started");
  ASSERT_EQ(recording_started.size(), 1u);
  EXPECT_EQ(recording_started[0].payload_json, "null");
  EXPECT_EQ(mic->playing_streams(), 1);

  // 100 buffers of 480 samples are 48000, one second at this rate: 16000 samples at 16 kHz and a
  // duration of 1000 ms.
  for (int i = 0; i < 100; ++i) mic->push(std::vector<float>(480, 0.1f));
  EXPECT_EQ(events_named(t, "audio-level").size(), 100u);

  auto stopped = t.call("stop_recording");
  ASSERT_TRUE(stopped->ok()) << stopped->error();
  const std::string text = placeholder("parakeet-tdt-0.6b-v3", 16000, 0);
  EXPECT_EQ(stopped->result(), Json(text));
  EXPECT_EQ(mic->open_streams(), 0);
  auto recording_stopped = events_named(t, "recording-stopped");
  ASSERT_EQ(recording_stopped.size(), 1u);
  EXPECT_EQ(Json::parse(recording_stopped[0].payload_json), Json({{"text", text}}));

  auto entries = history::load();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, text);
  EXPECT_EQ(entries[0].engine_id, "parakeet-tdt-0.6b-v3");
  EXPECT_FALSE(entries[0].enhanced);
  EXPECT_EQ(entries[0].duration_ms, 1000u);

  // Nothing left to take: refused, with no entry and no event.
  t.shell().clear_emitted_events();
  // The refusal returns before the history write and the event, so the single entry from above
  // stays single and the event list stays empty.
  EXPECT_EQ(t.call("stop_recording")->error(), "No audio recorded");
  EXPECT_EQ(history::load().size(), 1u);
  EXPECT_THAT(t.shell().emitted_events(), IsEmpty());
}

TEST(RecordingCommands, DurationIsTruncatedAndTheVocabularyCounted) {
  TestApp t;
  t.setup();
  auto mic = add_mic(t, "Mic", {48000, 2}, true);
  ASSERT_TRUE(t.call("add_vocabulary_word", {{"word", "Wendro"}})->ok());
  ASSERT_TRUE(t.call("add_vocabulary_word", {{"word", "ONNX"}})->ok());
  // update_settings is given a complete settings object, so the current one is turned into JSON
  // and a single key changed, leaving the others as they were.
  Json s = settings_to_json(t.state().settings.copy());
  s["activeModelId"] = "whisper-small";
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());

  ASSERT_TRUE(t.call("start_recording")->ok());
  mic->push(std::vector<float>(2000, 0.2f));  // 1000 stereo frames
  auto stopped = t.call("stop_recording");
  ASSERT_TRUE(stopped->ok()) << stopped->error();
  // 1000 samples at 48 kHz: 333 at 16 kHz, 20.83 ms.
  EXPECT_EQ(stopped->result(), Json(placeholder("whisper-small", 333, 2)));
  auto entries = history::load();
  ASSERT_EQ(entries.size(), 1u);
  // The duration counts mono samples. Counting the 2000 interleaved values would give 41 ms.
  EXPECT_EQ(entries[0].duration_ms, 20u);
  EXPECT_EQ(entries[0].engine_id, "whisper-small");
}

TEST(RecordingCommands, OpensTheConfiguredDeviceOrTheDefault) {
  TestApp t;
  t.setup();
  auto builtin = add_mic(t, "Built-in Microphone", {48000, 1}, true);
  auto usb = add_mic(t, "USB Mic", {44100, 1}, false);

  ASSERT_TRUE(t.call("start_recording")->ok());
  EXPECT_EQ(builtin->playing_streams(), 1);
  // Nothing was pushed, so the stop is refused, yet it has closed the stream all the same.
  // Otherwise the next start would answer "Already recording".
  ASSERT_TRUE(t.call("stop_recording")->error() == "No audio recorded");

  Json s = settings_to_json(t.state().settings.copy());
  s["inputDevice"] = "USB Mic";
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  ASSERT_TRUE(t.call("start_recording")->ok());
  EXPECT_EQ(usb->playing_streams(), 1);
  EXPECT_EQ(builtin->open_streams(), 0);
  t.call("stop_recording");

  s["inputDevice"] = "Headset";
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  // A configured device that is missing is an error; the built-in default is not used in its
  // place.
  EXPECT_EQ(t.call("start_recording")->error(), "Input device 'Headset' not found");
  // Taken only after the last command, because the commands lock this same mutex and would wait
  // for ever on a test that held it.
  std::lock_guard lock(t.state().audio_mutex);
  EXPECT_FALSE(t.state().audio->is_recording());
}

TEST(RecordingCommands, NoDeviceIsAClearRefusal) {
  TestApp t;
  t.setup();
  EXPECT_EQ(t.call("start_recording")->error(), "No input device available");
  // Stopping after a refused start gives the ordinary message for an empty recording, not an error
  // of its own.
  EXPECT_EQ(t.call("stop_recording")->error(), "No audio recorded");
}

TEST(RecordingCommands, ShareTheCaptureWithAHotkeyRecording) {
  TestApp t;
  t.setup();
  auto mic = add_mic(t, "Mic", {16000, 1}, true);
  // A recording started elsewhere (the dictation hotkey) through the same capture.
  {
    // The block ends before the next command so that start_recording can take the lock.
    std::lock_guard lock(t.state().audio_mutex);
    ASSERT_TRUE(t.state().audio->start(t.app(), std::nullopt, std::nullopt));
  }
  EXPECT_EQ(t.call("start_recording")->error(), "Already recording");
  EXPECT_EQ(mic->playing_streams(), 1) << "the running recording goes on";
  mic->push({0.1f, 0.2f, 0.3f});
  // The stop command takes whatever the shared capture holds, no matter who started it. At 16000
  // Hz the three samples need no resampling and are counted as 3.
  EXPECT_EQ(t.call("stop_recording")->result(), Json(placeholder("parakeet-tdt-0.6b-v3", 3, 0)));
  std::lock_guard lock(t.state().audio_mutex);
  EXPECT_FALSE(t.state().audio->is_recording());
}

TEST(RecordingCommands, AFailedHistoryWriteIsNotTheCommandsFailure) {
  TestApp t;
  t.setup();
  auto mic = add_mic(t, "Mic", {16000, 1}, true);
  // A directory where the history file belongs: the write cannot replace it.
  std::filesystem::create_directories(history::history_path());
  // Proves that the directory really makes a write fail; without this the test could pass on a
  // write that succeeded.
  ASSERT_FALSE(history::add("probe", "m", false, 0)) << "the fixture must make writes fail";
  ASSERT_TRUE(t.call("start_recording")->ok());
  mic->push({0.5f});
  t.shell().clear_emitted_events();
  auto stopped = t.call("stop_recording");
  ASSERT_TRUE(stopped->ok()) << stopped->error();
  EXPECT_EQ(stopped->result(), Json(placeholder("parakeet-tdt-0.6b-v3", 1, 0)));
  // The event is still sent, since the result of the history write is not looked at.
  EXPECT_EQ(events_named(t, "recording-stopped").size(), 1u);
}

TEST(RecordingCommands, PlaceholderAndDurationForms) {
  EXPECT_EQ(recording::recording_placeholder("m", 0, 12),
            "[Transcription from m \xE2\x80\x94 0 samples at 16kHz, vocabulary: 12 words]");
  EXPECT_EQ(recording::recording_placeholder("whisper-small", 333, 2),
            "[Transcription from whisper-small \xE2\x80\x94 333 samples at 16kHz, vocabulary: 2 "
            "words]");
  EXPECT_EQ(recording::recording_duration_ms(1000, 48000), 20u);
  EXPECT_EQ(recording::recording_duration_ms(48000, 48000), 1000u);
  // A full 300 s at 48 kHz plus one buffer of 480 samples, 10 ms more. The product with 1000 is
  // over 14 billion, which needs the 64-bit arithmetic.
  EXPECT_EQ(recording::recording_duration_ms(14'400'480, 48000), 300'010u);
  EXPECT_EQ(recording::recording_duration_ms(5, 0), 0u);
}

}  // namespace
}  // namespace wendro

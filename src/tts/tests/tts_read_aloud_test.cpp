// The read-aloud shortcut and the speech commands with the fixture voice model installed: the
// selection is copied through the fake platform, read aloud on the fake audio output, and a
// second press stops it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/commands/commands.h"
#include "src/dictation/tests/dictation_test_support.h"
#include "src/tts/tts.h"
#include "src/tts/tts_app.h"

namespace wendro {
namespace {

using ::testing::ElementsAre;
using testing::DictationApp;

void install_kokoro() {
  testing::copy_dir(testing::kFixtures / "kokoro" / "model",
                    models::model_dir("kokoro-v1-0-q8f16").value());
}

std::vector<std::string> names_without_words(DictationApp& d) {
  std::vector<std::string> out;
  for (auto& n : d.event_names())
    if (n != "tts-word") out.push_back(n);
  return out;
}

TEST(ReadAloudHotkey, PressTwiceSpeaksThenStops) {
  DictationApp d;
  install_kokoro();
  auto& output = d.fakes().audio_output_;
  output.clock().set_manual(true);  // playback lasts until the test moves time
  const std::string selection = "  Read this aloud. Then stop.";
  d.fakes().keys_.set_document({selection, 0, selection.size()});

  dictation::tts_pressed(d.app());
  ASSERT_TRUE(d.wait_for("tts-started"));
  ASSERT_TRUE(d.until([&] { return d.state().tts->is_speaking(); }));
  EXPECT_FALSE(d.t().window("overlay").ignore_cursor_events) << "the panel takes clicks";
  auto text = platform::Json::parse(d.events("tts-text").at(0).payload_json);
  EXPECT_EQ(text["text"], selection) << "the selection as copied, not trimmed";
  EXPECT_EQ(text["sentences"], platform::Json::array({"Read this aloud.", "Then stop."}));
  ASSERT_TRUE(d.until([&] { return output.buffers().size() == 3; }));
  EXPECT_EQ(d.clipboard(), "user's clipboard") << "the copy gave the clipboard back";

  // The second press stops at once; the waiting thread then sends its own "tts-done".
  dictation::tts_pressed(d.app());
  EXPECT_FALSE(d.state().tts->is_speaking());
  for (const auto& b : output.buffers()) EXPECT_TRUE(b.stopped_at);
  output.clock().advance(std::chrono::seconds(60));  // lets a word wait that had begun end
  ASSERT_TRUE(d.idle());
  EXPECT_THAT(names_without_words(d),
              ElementsAre("tts-loading", "tts-text", "tts-started", "tts-done", "tts-done"));
  EXPECT_LE(d.events("tts-word").size(), 1u);
  EXPECT_TRUE(d.t().window("overlay").ignore_cursor_events);
  EXPECT_EQ(output.streams_open(), 0);
}

TEST(SpeechCommands, SpeakTextResolvesWhenPlaybackEnds) {
  DictationApp d;
  install_kokoro();
  auto& output = d.fakes().audio_output_;
  output.clock().set_manual(true);
  EXPECT_TRUE(commands::check_tts_ready());
  auto voices = tts::get_available_voices(d.app());
  EXPECT_EQ(voices.size(), 9u);  // the catalog's six and the fixture's three

  Status spoken = err("not done");
  std::thread caller([&] { spoken = commands::speak_text(d.app(), "Hello there."); });
  ASSERT_TRUE(d.until([&] { return d.state().tts->is_speaking(); }));
  EXPECT_TRUE(d.state().tts->is_speaking());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(d.events("tts-done").empty()) << "still playing";
  output.clock().advance(std::chrono::seconds(60));
  caller.join();
  EXPECT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(d.events("tts-done").size(), 1u);
  EXPECT_FALSE(d.state().tts->is_speaking());

  // A failure comes back unchanged, with no event.
  d.settings([](Settings& s) { s.tts_voice = "af_nobody"; });
  d.t().shell().clear_emitted_events();
  auto failed = commands::speak_text(d.app(), "Hello.");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Voice file not found: af_nobody");
  EXPECT_TRUE(d.events("tts-done").empty());
  EXPECT_TRUE(d.events("tts-error").empty());  // the page learns of it from its call alone
}

}  // namespace
}  // namespace wendro

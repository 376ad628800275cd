// Faults injected under a dictation on the fake platform: the clipboard refusing, key synthesis
// failing, the microphone unplugged mid-recording, the speech model's files removed while it is
// in use, the audio output gone mid-speech. Each ends in its logged error or its event, the
// dictation's text is kept where it can be, the history already stored stays whole, and the next
// dictation works once the fault is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/dictation/paste.h"
#include "src/dictation/tests/dictation_test_support.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/tests/store_test_util.h"
#include "src/tts/tts.h"

namespace wendro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::DictationApp;
using testing::kCat;
using testing::log_text;
using testing::read_file;
using testing::wav;
namespace fs = std::filesystem;

// One held dictation of the file the virtual device plays; waits for all of it to end.
void dictate(DictationApp& d) {
  d.press("Alt+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
}

// A dictation stored before the fault, whose bytes must come through it unchanged.
std::string stored_history(DictationApp& d) {
  dictate(d);
  EXPECT_EQ(history::load().size(), 1u);
  d.t().shell().clear_emitted_events();
  return read_file(history::history_path());
}

TEST(DictationFaults, APasteThatCannotReachTheTargetKeepsTheTextAndGoesOn) {
  struct Case {
    const char* name;
    std::function<void(DictationApp&)> inject, lift;
    std::optional<std::string> clipboard;  // afterwards
    const char* log_line;
  };
  const Case cases[] = {
      {"clipboard refusing",
       [](DictationApp& d) { d.fakes().clipboard_.fail_with("pasteboard busy"); },
       [](DictationApp& d) { d.fakes().clipboard_.fail_with(std::nullopt); },
       std::string("user's clipboard"),  // never touched
       "[ERROR] Auto-paste failed (text is on clipboard): Failed to set clipboard: pasteboard busy"},
      {"key synthesis and posting failing",
       [](DictationApp& d) {
         d.fakes().keys_.fail_synthesis("synthesiser refused");
         d.fakes().keys_.fail_posting("no event source");
       },
       [](DictationApp& d) {
         d.fakes().keys_.fail_synthesis(std::nullopt);
         d.fakes().keys_.fail_posting(std::nullopt);
       },
       // Nothing was pasted: the text waits on the clipboard for the user.
       std::string(kCat), "[WARN] Could not post the paste key events: no event source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationApp d;
    d.install_tdt();
    d.play(wav("speech_1s_48k.wav"));
    ASSERT_TRUE(d.register_hotkeys());
    const std::string before = stored_history(d);
    d.fakes().keys_.set_document({"kept", 4, 0});

    c.inject(d);
    dictate(d);
    EXPECT_EQ(d.text_of("recording-stopped"), kCat);
    EXPECT_EQ(d.document(), "kept") << "nothing reached the target";
    EXPECT_EQ(d.clipboard(), c.clipboard);
    EXPECT_THAT(log_text(), HasSubstr(c.log_line));
    auto h = history::load();
    ASSERT_EQ(h.size(), 2u) << "the new dictation is in the history";
    EXPECT_EQ(h[0].text, kCat);
    EXPECT_THAT(read_file(history::history_path()),
                HasSubstr(before.substr(1, before.size() - 2))) << "the old entry is whole";

    c.lift(d);
    (void)d.fakes().clipboard_.set_text("user's clipboard");
    dictate(d);
    EXPECT_EQ(d.document(), std::string("kept") + kCat);
    EXPECT_EQ(d.clipboard(), "user's clipboard");
    EXPECT_EQ(history::load().size(), 3u);
  }
}

TEST(DictationFaults, AMicrophoneUnpluggedMidRecordingKeepsWhatItHeard) {
  DictationApp d;
  d.install_tdt();
  auto sound = platform::read_sound_file(wav("speech_1s_48k.wav"));
  ASSERT_TRUE(sound);
  ASSERT_EQ(sound->config.channels, 1);
  auto mic = std::make_shared<platform::FakeInputDevice>(
      [] {
        platform::FakeInputDevice::Options o;
        o.name = "USB Mic";
        o.config = {48000, 1};
        return o;
      }());
  d.t().audio().add_device(mic, true);
  ASSERT_TRUE(d.register_hotkeys());

  d.press("Alt+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  for (std::size_t at = 0; at < sound->samples.size(); at += 4800)
    ASSERT_EQ(mic->push(sound->samples.data() + at, std::min<std::size_t>(4800, sound->samples.size() - at)), 1);
  mic->vanish();
  d.t().audio().remove_device(mic);
  EXPECT_EQ(mic->push(sound->samples.data(), 480), 0) << "nothing arrives any more";
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());

  EXPECT_THAT(log_text(), HasSubstr("[wendro_lib::audio][ERROR] Audio stream error: The audio "
                                    "device is no longer available"));
  EXPECT_EQ(d.text_of("recording-stopped"), kCat) << "the second heard before it went";
  auto h = history::load();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].duration_ms, 1000u);
  EXPECT_EQ(d.document(), kCat);

  // No microphone now: a press is only logged, and nothing is left recording.
  d.t().shell().clear_emitted_events();
  d.press("Alt+Space");
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_TRUE(d.events().empty());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_THAT(log_text(), HasSubstr("[ERROR] Failed to start recording: "));

  // Another microphone plugged in: dictation goes on.
  d.play(wav("speech_1s_48k.wav"));
  dictate(d);
  EXPECT_EQ(d.text_of("recording-stopped"), kCat);
  EXPECT_EQ(history::load().size(), 2u);
}

TEST(DictationFaults, SpeechModelFilesRemovedBetweenTheirCheckAndTheirUse) {
  struct Case {
    const char* name;
    const char* removed;  // in the model folder; all of it when empty
    bool loaded_first;    // a dictation loaded the engine before the files went
    const char* error;    // prefix of the text of "transcription-error"
  };
  const Case cases[] = {
      // Checked at every use, loaded or not.
      {"the whole folder, after a dictation loaded it", "", true, "Model files not found at "},
      // The engine reads every file when it loads: gone after the start's check, before the load.
      {"one file the engine reads, before the first load", "vocab.txt", false,
       "Failed to load Parakeet model: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationApp d;
    d.install_tdt();
    d.play(wav("speech_1s_48k.wav"));
    ASSERT_TRUE(d.register_hotkeys());
    std::string before;
    if (c.loaded_first) {
      before = stored_history(d);
    } else {
      ASSERT_TRUE(history::add("stored before", "whisper-tiny", false, 900));
      before = read_file(history::history_path());
    }
    const std::string document = d.document();

    // No live pass before the release, so only the final one meets the gap.
    auto t = dictation::timing();
    t.periodic_first_wait = std::chrono::seconds(30);
    dictation::set_timing(t);
    d.press("Alt+Space");
    ASSERT_TRUE(d.wait_samples());
    const fs::path model = models::model_dir("parakeet-tdt-0.6b-v3").value();
    if (*c.removed)
      fs::remove(model / c.removed);
    else
      fs::remove_all(model);
    d.release("Alt+Space");
    ASSERT_TRUE(d.idle());

    auto errors = d.events("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    std::string error = platform::Json::parse(errors[0].payload_json)["error"];
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (!*c.removed) {
      EXPECT_EQ(error, "Model files not found at " + model.string() +
                           ". Please download the model first.");
    }
    EXPECT_EQ(read_file(history::history_path()), before) << "nothing added, nothing lost";
    EXPECT_EQ(d.document(), document) << "nothing pasted";

    // Downloaded again: the next dictation loads it and goes on.
    d.install_tdt();
    t.periodic_first_wait = std::chrono::milliseconds(20);
    dictation::set_timing(t);
    d.t().shell().clear_emitted_events();
    dictate(d);
    EXPECT_EQ(d.text_of("recording-stopped"), kCat);
    EXPECT_EQ(history::load().size(), 2u);
  }
}

TEST(DictationFaults, ALanguageModelFailingMidGenerationLeavesTheSelection) {
  DictationApp d;
  d.install_tdt();
  // A model that never stops on its own: it runs into the end of its context partway through
  // the answer, and llama.cpp refuses the next decode.
  d.install_llm("llm-qwen3-4b", "llm-loop.gguf");
  d.play(wav("speech_1s_48k.wav"));
  // Nearly a context's worth of words: the answer runs into the end after few tokens.
  std::string selection;
  for (int i = 0; i < 1900; ++i) selection += i ? " word" : "word";
  d.fakes().keys_.set_document({selection + " tail", 0, selection.size()});
  ASSERT_TRUE(d.register_hotkeys());

  auto command = [&] {
    d.press("Alt+Shift+Space");
    ASSERT_TRUE(d.wait_for("recording-started"));
    ASSERT_TRUE(d.wait_samples());
    d.release("Alt+Shift+Space");
    ASSERT_TRUE(d.idle());
  };
  command();
  EXPECT_THAT(log_text(), HasSubstr("[ERROR] Command mode LLM failed: Token decode failed: no "
                                    "room left in the context of 2048 positions"));
  EXPECT_THAT(d.event_names(), ::testing::Contains("enhancing-started"));
  EXPECT_EQ(d.text_of("enhancing-completed"), selection) << "the pages get the text back as it was";
  EXPECT_TRUE(d.events("command-mode-result").empty());
  EXPECT_EQ(d.document(), selection + " tail") << "nothing was pasted over the selection";
  EXPECT_EQ(d.clipboard(), "user's clipboard");

  // The model is still there for a command that fits.
  d.t().shell().clear_emitted_events();
  d.fakes().keys_.set_document({"short text", 0, 5});
  command();
  ASSERT_EQ(d.events("command-mode-result").size(), 1u);
  EXPECT_NE(d.document(), "short text");
  EXPECT_TRUE(d.document().ends_with(" text"));
}

// A language model damaged in its metadata ended the process at every dictation with clean-up:
// now each one pastes the raw text, with the load error in the log.
TEST(DictationFaults, ADamagedLanguageModelLeavesTheRawText) {
  for (const auto& v : testing::kDamagedGgufValues) {
    SCOPED_TRACE(v.name);
    DictationApp d;
    d.install_tdt();
    ASSERT_TRUE(testing::write_damaged_gguf(
        testing::kFixtures / "llm" / "llm-script.gguf",
        models::model_dir("llm-qwen3-4b").value() / "Qwen3-4B-Q4_K_M.gguf", v));
    ASSERT_TRUE(modes::add("Editor", "pen", ModeEnhancement::Full, "", "", {"com.example.editor"}));
    d.play(wav("speech_1s_48k.wav"));
    ASSERT_TRUE(d.register_hotkeys());
    for (int n = 1; n <= 2; ++n) {
      d.t().shell().clear_emitted_events();
      dictate(d);
      EXPECT_THAT(d.event_names(), ::testing::Contains("enhancing-started"));
      EXPECT_EQ(d.text_of("recording-stopped"), kCat);
      EXPECT_EQ(history::load().size(), static_cast<size_t>(n));
    }
    EXPECT_EQ(d.document(), std::string(kCat) + kCat);
    EXPECT_THAT(log_text(), HasSubstr("Failed to load LLM model: the model file's " +
                                      std::string(v.key)));
  }
}

TEST(DictationFaults, AudioOutputGoneMidSpeechEndsTheReadingWithItsError) {
  DictationApp d;
  testing::copy_dir(testing::kFixtures / "kokoro" / "model",
                    models::model_dir("kokoro-v1-0-q8f16").value());
  auto& output = d.fakes().audio_output_;
  output.clock().set_manual(true);  // playback lasts until the test moves time
  const std::string selection = "Read this aloud. Then stop.";
  d.fakes().keys_.set_document({selection, 0, selection.size()});

  dictation::tts_pressed(d.app());
  ASSERT_TRUE(d.until([&] { return output.buffers().size() == 3; }));
  ASSERT_TRUE(d.state().tts->is_speaking());
  output.lose_open_streams("The audio device is no longer available");
  ASSERT_TRUE(d.idle());

  std::vector<std::string> names;
  for (auto& n : d.event_names())
    if (n != "tts-word") names.push_back(n);
  EXPECT_THAT(names, ElementsAre("tts-loading", "tts-text", "tts-started", "tts-error", "tts-done"));
  EXPECT_EQ(platform::Json::parse(d.events("tts-error").at(0).payload_json),
            "Audio output error: The audio device is no longer available");
  EXPECT_FALSE(d.state().tts->is_speaking());
  EXPECT_TRUE(d.t().window("overlay").ignore_cursor_events) << "the panel lets clicks through";
  for (const auto& b : output.buffers()) EXPECT_TRUE(b.stopped_at) << "cut when it went";
  output.clock().advance(std::chrono::seconds(60));  // a word wait that had begun ends

  // The system moved to another output: the next reading plays there.
  d.t().shell().clear_emitted_events();
  output.clear_buffers();
  dictation::tts_pressed(d.app());
  ASSERT_TRUE(d.until([&] {
    int queued = 0;  // on the new stream: both sentences and the pause between them
    for (const auto& b : output.buffers()) queued += b.stream == 2;
    return queued == 3;
  }));
  output.clock().advance(std::chrono::seconds(60));
  ASSERT_TRUE(d.idle());
  EXPECT_TRUE(d.events("tts-error").empty());
  EXPECT_EQ(d.events("tts-done").size(), 1u);
  EXPECT_EQ(output.streams_opened(), 2);
}

// A quit during a recording: the microphone closes, nothing of it is transcribed or pasted, and
// the log says why it stopped.
TEST(DictationFaults, AQuitStopsTheRecordingInProgress) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  ASSERT_TRUE(d.register_hotkeys());
  const std::string document = d.document();
  d.press("Alt+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());

  dictation::end_for_quit(d.app());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_THAT(log_text(), HasSubstr("[wendro_lib::hotkey][INFO] Recording stopped: Wendro is quitting"));
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(d.document(), document);
  EXPECT_EQ(d.clipboard(), "user's clipboard");
  EXPECT_TRUE(history::load().empty());
  paste::allow_after_quit();
}

}  // namespace
}  // namespace wendro

// Dictation from shortcut to paste on the fake platform, the virtual input device and fixture
// models: the events in order, the history entry, the text in the target document and the user's
// clipboard back; then the variants (toggle mode, per-mode shortcut, language-model modes and
// failures, recogniser failure, streaming model, other language, empty text, command mode,
// Whisper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/utf8.h"
#include "src/dictation/tests/dictation_test_support.h"
#include "src/store/modes.h"
#include "src/store/store_io.h"

namespace wendro {
namespace {

using testing::DictationApp;
using testing::kCat;
using testing::wav;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// The streaming model's text depends on how the audio arrived in batches: stands for the last
// live text, trimmed.
constexpr const char* kStreamed = "<streamed>";

TEST(DictationFlow, HoldPressToPasteWithModeSwitchAndLiveText) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  // VS Code is in the Code mode's rules; that mode does not enhance.
  d.fakes().workspace_.set_frontmost(platform::RunningApp{"com.microsoft.VSCode", "Code", 7});
  d.fakes().keys_.set_document({"// ", 3, 0});
  ASSERT_TRUE(d.register_hotkeys());

  d.press("Alt+Space");
  ASSERT_TRUE(d.wait_samples());
  ASSERT_TRUE(d.wait_for("streaming-partial"));
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(d.text_of("streaming-partial").substr(0, 3), "the");

  auto names = d.event_names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "mode-changed");
  EXPECT_EQ(platform::Json::parse(d.events("mode-changed")[0].payload_json),
            (platform::Json{{"id", "builtin-code"}, {"name", "Code"}, {"icon", "code"}}));
  EXPECT_EQ(names[1], "recording-started");
  EXPECT_EQ(platform::Json::parse(d.events("recording-started")[0].payload_json),
            (platform::Json{{"modeId", "builtin-code"}, {"modeName", "Code"}, {"modeIcon", "code"}}));
  EXPECT_EQ(names.back(), "recording-stopped");
  EXPECT_EQ(d.text_of("recording-stopped"), kCat);
  EXPECT_THAT(names, Not(Contains("enhancing-started")));

  auto h = history::load();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].text, kCat);
  EXPECT_EQ(h[0].engine_id, "parakeet-tdt-0.6b-v3");
  EXPECT_FALSE(h[0].enhanced);
  EXPECT_EQ(h[0].duration_ms, 1000u);

  EXPECT_EQ(d.document(), std::string("// ") + kCat);
  EXPECT_EQ(d.clipboard(), "user's clipboard");
  // The overlay was raised and still lets clicks through.
  EXPECT_TRUE(d.t().window("overlay").visible);
  EXPECT_TRUE(d.t().window("overlay").ignore_cursor_events);
}

// One variant of the road: how the application is set up, what the user does, what must come out.
struct Variant {
  const char* name;
  std::function<void(DictationApp&)> setup;
  std::function<void(DictationApp&)> act;
  std::string stopped;                      // text of "recording-stopped"
  std::optional<std::string> history;       // none: no entry
  bool enhanced = false;
  std::string document;                     // the target's text afterwards
  std::vector<std::string> must_have = {};  // events that must be there
  std::vector<std::string> must_not = {};   // events that must not
  const char* wav = "speech_1s_48k.wav";
};

void hold(DictationApp& d, const std::string& key = "Alt+Space") {
  d.press(key);
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the live loop has had a pass
  d.release(key);
}

void code_mode(DictationApp& d) {
  d.fakes().workspace_.set_frontmost(platform::RunningApp{"com.microsoft.VSCode", "Code", 7});
}

// A mode of our own that the editor in front selects.
void editor_mode(ModeEnhancement e, const std::string& prompt = "") {
  ASSERT_TRUE(modes::add("Editor", "pen", e, prompt, "", {"com.example.editor"}));
}

class Variants : public ::testing::TestWithParam<Variant> {};

TEST_P(Variants, EndToEnd) {
  const Variant& v = GetParam();
  DictationApp d;
  d.install_tdt();
  d.play(wav(v.wav));
  v.setup(d);
  ASSERT_TRUE(d.register_hotkeys());
  v.act(d);
  ASSERT_TRUE(d.idle());

  std::string streamed;
  if (auto partials = d.events("streaming-partial"); !partials.empty())
    streamed = utf8::trim(
        platform::Json::parse(partials.back().payload_json)["text"].get<std::string>());
  auto expect = [&](const std::string& text) { return text == kStreamed ? streamed : text; };
  EXPECT_EQ(d.text_of("recording-stopped"), expect(v.stopped));
  auto h = history::load();
  if (v.history) {
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].text, expect(*v.history));
    EXPECT_EQ(h[0].enhanced, v.enhanced);
  } else {
    EXPECT_TRUE(h.empty());
  }
  EXPECT_EQ(d.document(), expect(v.document));
  EXPECT_EQ(d.clipboard(), "user's clipboard");
  auto names = d.event_names();
  for (const auto& e : v.must_have) EXPECT_THAT(names, Contains(e));
  for (const auto& e : v.must_not) EXPECT_THAT(names, Not(Contains(e)));
}

const Variant kVariants[] = {
    {"Toggle",
     [](DictationApp& d) {
       code_mode(d);
       d.settings([](Settings& s) { s.hotkey_mode = HotkeyMode::Toggle; });
     },
     [](DictationApp& d) {
       d.press("Alt+Space");
       d.release("Alt+Space");  // toggle: releases do nothing
       ASSERT_TRUE(d.wait_for("streaming-partial"));
       ASSERT_TRUE(d.wait_samples());
       EXPECT_TRUE(recording::in_progress(d.state()));
       d.press("Alt+Space");
       d.release("Alt+Space");
     },
     kCat, kCat, false, kCat, {"streaming-partial"}},
    {"PerModeShortcut",
     [](DictationApp&) {
       ASSERT_TRUE(modes::add("Plain", "mic", ModeEnhancement::Off, "", "Ctrl+Alt+P", {}));
     },
     [](DictationApp& d) {
       // Registered as "CommandOrControl+Alt+P", which the service reads as Command.
       hold(d, "Cmd+Alt+P");
       ASSERT_TRUE(d.idle());
       EXPECT_EQ(d.state().settings.copy().active_mode_id, modes::load().back().id);
       ASSERT_FALSE(d.event_names().empty());
       EXPECT_EQ(d.event_names()[0], "mode-changed");
     },
     kCat, kCat, false, kCat, {"mode-changed", "recording-started"}, {"enhancing-started"}},
    {"CustomPromptWithTheLanguageModel",
     [](DictationApp& d) {
       d.install_llm();
       editor_mode(ModeEnhancement::Custom, "Make it shine.");
     },
     [](DictationApp& d) { hold(d); },
     "Hello world.", "Hello world.", true, "Hello world.",
     {"mode-changed", "enhancing-started", "enhancing-completed"}},
    {"LanguageModelFailureKeepsTheRawText",
     [](DictationApp&) { editor_mode(ModeEnhancement::Full); },  // no model installed
     [](DictationApp& d) {
       hold(d);
       ASSERT_TRUE(d.idle());
       EXPECT_EQ(d.text_of("enhancing-completed"), kCat);
     },
     kCat, kCat, false, kCat, {"enhancing-started", "enhancing-completed"}},
    {"RecognizerFailureKeepsTheLiveText",
     [](DictationApp& d) { code_mode(d); },
     [](DictationApp& d) {
       d.press("Alt+Space");
       ASSERT_TRUE(d.wait_for("streaming-partial"));
       // The final pass runs with a model that is not there.
       d.settings([](Settings& s) { s.active_model_id = "whisper-small"; });
       d.release("Alt+Space");
     },
     // What the live passes had heard by the release: on a slow machine less than the sentence.
     kStreamed, kStreamed, false, kStreamed, {"streaming-partial"}, {"transcription-error"}},
    {"RecognizerFailureWithoutLiveText",
     [](DictationApp& d) { code_mode(d); },
     [](DictationApp& d) {
       auto t = dictation::timing();
       t.periodic_first_wait = std::chrono::seconds(30);  // no live pass before the release
       dictation::set_timing(t);
       d.press("Alt+Space");
       ASSERT_TRUE(d.wait_samples());
       d.settings([](Settings& s) { s.active_model_id = "whisper-small"; });
       d.release("Alt+Space");
     },
     "", std::nullopt, false, "", {"transcription-error"}, {"streaming-partial"}},
    {"StreamingModel",
     [](DictationApp& d) {
       d.install_eou();
       code_mode(d);
       d.settings([](Settings& s) { s.active_model_id = "parakeet-eou-120m"; });
     },
     [](DictationApp& d) {
       d.press("Alt+Space");
       ASSERT_TRUE(d.wait_for("streaming-partial"));
       d.release("Alt+Space");
       ASSERT_TRUE(d.idle());
       EXPECT_NE(d.text_of("recording-stopped").find("hello world"), std::string::npos);
     },
     kStreamed, kStreamed, false, kStreamed, {"streaming-partial"}, {"transcription-error"}},
    {"OtherLanguageIsNotEnhanced",
     [](DictationApp& d) {
       d.install_llm();
       editor_mode(ModeEnhancement::Full);
       d.settings([](Settings& s) { s.language = "de"; });
     },
     [](DictationApp& d) { hold(d); },
     kCat, kCat, false, kCat, {}, {"enhancing-started"}},
    // "auto" and no language at all count as English: they are cleaned up.
    {"AutoLanguageIsEnhanced",
     [](DictationApp& d) {
       d.install_llm();
       editor_mode(ModeEnhancement::Full);
       d.settings([](Settings& s) { s.language = "auto"; });
     },
     [](DictationApp& d) { hold(d); },
     "Hello world.", "Hello world.", true, "Hello world.", {"enhancing-completed"}},
    {"NoLanguageIsEnhanced",
     [](DictationApp& d) {
       d.install_llm();
       editor_mode(ModeEnhancement::Punctuation);
       d.settings([](Settings& s) { s.language = ""; });
     },
     [](DictationApp& d) { hold(d); },
     "Hello world.", "Hello world.", true, "Hello world.", {"enhancing-completed"}},
    {"EmptyTextIsRecordedButNotPasted",
     [](DictationApp& d) {
       d.install_eou();
       code_mode(d);
       d.settings([](Settings& s) { s.active_model_id = "parakeet-eou-120m"; });
     },
     [](DictationApp& d) { hold(d); },
     "", "", false, "", {}, {"transcription-error", "streaming-partial"}, "silence_1s.wav"},
    {"Whisper",
     [](DictationApp& d) {
       d.install_whisper();
       code_mode(d);
       d.settings([](Settings& s) { s.active_model_id = "whisper-tiny"; });
     },
     [](DictationApp& d) { hold(d); },
     "Hello from the Whisper fixture.", "Hello from the Whisper fixture.", false,
     "Hello from the Whisper fixture."},
};

INSTANTIATE_TEST_SUITE_P(Dictation, Variants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DictationFlow, StreamingModelGivesItsStreamedText) {
  // The variant above checks the rule; this checks the whole road of the streaming model.
  DictationApp d;
  d.install_eou();
  d.play(wav("speech_2s_16k.wav"));
  code_mode(d);
  d.settings([](Settings& s) { s.active_model_id = "parakeet-eou-120m"; });
  ASSERT_TRUE(d.register_hotkeys());
  hold(d);
  ASSERT_TRUE(d.idle());
  std::string text = d.text_of("recording-stopped");
  EXPECT_FALSE(text.empty());
  auto h = history::load();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].text, text);
  EXPECT_EQ(h[0].engine_id, "parakeet-eou-120m");
  EXPECT_EQ(d.document(), text);
  EXPECT_EQ(d.clipboard(), "user's clipboard");
}

TEST(DictationFlow, ANewRecordingNeverTakesTheLastOnesStreamedText) {
  // The next press comes while the first recording's streaming loop is still flushing: each
  // recording keeps its own live text, so the first one's entry is its own text, not "".
  DictationApp d;
  d.install_eou();
  d.play(wav("speech_1s_48k.wav"));
  code_mode(d);
  d.settings([](Settings& s) { s.active_model_id = "parakeet-eou-120m"; });
  ASSERT_TRUE(d.register_hotkeys());
  for (int i = 0; i < 3; ++i) {
    d.press("Alt+Space");
    ASSERT_TRUE(d.wait_samples());
    ASSERT_TRUE(d.until([&] { return d.events("streaming-partial").size() > std::size_t(i); }));
    d.release("Alt+Space");
  }
  ASSERT_TRUE(d.idle());
  // The three recordings share one streaming engine, so their words may differ; none is lost.
  std::vector<std::string> stopped;
  for (const auto& e : d.events("recording-stopped"))
    stopped.push_back(platform::Json::parse(e.payload_json)["text"]);
  ASSERT_EQ(stopped.size(), 3u);
  auto h = history::load();
  ASSERT_EQ(h.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(stopped[i].empty()) << i;
    EXPECT_EQ(h[2 - i].text, stopped[i]);
  }
  EXPECT_EQ(d.clipboard(), "user's clipboard");
}

TEST(DictationFlow, CommandModeRewritesTheSelection) {
  DictationApp d;
  d.install_tdt();
  d.install_llm();
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"Dear team, see you soon.", 0, 9});
  ASSERT_TRUE(d.register_hotkeys());

  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  const fs::path file = store::app_data_dir() / ".command_selection";
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "__CMD_SEL__Dear team__CMD_SEL__");
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());

  EXPECT_THAT(d.event_names(), ::testing::IsSupersetOf({"command-mode-started", "recording-started",
                                                        "recording-stopped", "enhancing-started",
                                                        "command-mode-result", "enhancing-completed"}));
  EXPECT_EQ(d.text_of("recording-stopped"), kCat);
  ASSERT_EQ(d.events("command-mode-result").size(), 1u);
  EXPECT_EQ(platform::Json::parse(d.events("command-mode-result")[0].payload_json),
            (platform::Json{{"originalText", "Dear team"}, {"command", kCat},
                            {"resultText", "Hello world."}}));
  EXPECT_EQ(d.document(), "Hello world., see you soon.");
  EXPECT_EQ(d.clipboard(), "user's clipboard");
  EXPECT_TRUE(history::load().empty());
  EXPECT_FALSE(fs::exists(file));
}

// The command reads its selection from the file, without the markers: what stands there when the
// command runs is what it edits.
TEST(DictationFlow, CommandModeReadsTheSelectionFromItsFile) {
  DictationApp d;
  d.install_tdt();
  d.install_llm();
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"Dear team, see you soon.", 0, 9});
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  const fs::path file = store::app_data_dir() / ".command_selection";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "__CMD_SEL__Dear all__CMD_SEL__";
  }
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());
  ASSERT_EQ(d.events("command-mode-result").size(), 1u);
  EXPECT_EQ(platform::Json::parse(d.events("command-mode-result")[0].payload_json)["originalText"],
            "Dear all");
}

// A second command pressed while the first one's thread still transcribes replaces the file; each
// command still edits the text selected at its own press.
TEST(DictationFlow, OverlappingCommandsEachUseTheirOwnSelection) {
  DictationApp d;
  d.install_whisper();  // decoding a 30 s window keeps the first command's thread busy
  d.install_llm();
  d.settings([](Settings& s) { s.active_model_id = "whisper-tiny"; });
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"alpha beta", 0, 5});
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Shift+Space");

  d.fakes().keys_.set_document({"alpha beta", 6, 10});
  d.t().shell().clear_emitted_events();
  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  // The first command had not yet read the file when the second press replaced it.
  EXPECT_TRUE(d.events("enhancing-started").empty());
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());

  std::vector<std::string> originals;
  for (const auto& e : d.events("command-mode-result"))
    originals.push_back(platform::Json::parse(e.payload_json)["originalText"]);
  EXPECT_THAT(originals, ::testing::UnorderedElementsAre("alpha", "beta"));
  EXPECT_FALSE(fs::exists(store::app_data_dir() / ".command_selection"));
}

// A recording the start_recording command opens after a command-mode use is dictation's: the
// main shortcut's release stops it and the history gets its entry.
TEST(DictationFlow, CommandOpenedRecordingAfterCommandModeStopsOnTheShortcut) {
  DictationApp d;
  d.install_tdt();
  d.install_llm();
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"abc", 0, 3});
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());
  ASSERT_EQ(d.events("command-mode-result").size(), 1u);

  auto started = d.t().call("start_recording");
  ASSERT_TRUE(started->ok()) << started->error();
  ASSERT_TRUE(d.wait_samples());
  d.press("Alt+Space");
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_EQ(history::load().size(), 1u);
}

TEST(DictationFlow, CommandModeWithoutSelectionRecordsNothing) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"  \n ", 0, 4});  // only white space selected
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Shift+Space");
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_TRUE(d.events("recording-started").empty());
  EXPECT_EQ(d.clipboard(), "user's clipboard");
}

TEST(DictationFlow, DictationKeysLeaveACommandRecordingAlone) {
  DictationApp d;
  d.install_tdt();
  d.install_llm();
  d.play(wav("speech_1s_48k.wav"));
  d.fakes().keys_.set_document({"abc", 0, 3});
  d.settings([](Settings& s) { s.hotkey_mode = HotkeyMode::Toggle; });
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Shift+Space");
  ASSERT_TRUE(d.wait_for("command-mode-started"));
  ASSERT_TRUE(d.wait_samples());
  d.press("Alt+Space");  // neither starts a dictation nor ends the command
  d.release("Alt+Space");
  EXPECT_TRUE(recording::in_progress(d.state()));
  d.release("Alt+Shift+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(d.events("command-mode-result").size(), 1u);
  EXPECT_TRUE(history::load().empty());
}

TEST(DictationFlow, ModePickerDuringARecordingGivesTheFocusBack) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  code_mode(d);
  d.settings([](Settings& s) { s.mode_switcher_hotkey = "Alt+M"; });
  ASSERT_TRUE(d.register_hotkeys());
  d.press("Alt+Space");
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  d.press("Alt+M");
  EXPECT_FALSE(d.t().window("overlay").ignore_cursor_events);
  // The page dismisses the picker while recording: the overlay keeps the mouse for now.
  EXPECT_TRUE(d.t().call("dismiss_mode_picker", platform::Json::object(), "overlay")->ok());
  EXPECT_FALSE(d.t().window("overlay").ignore_cursor_events);
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_TRUE(d.t().window("overlay").ignore_cursor_events);
  EXPECT_THAT(d.fakes().workspace_.activations(), Contains(7));
  EXPECT_EQ(d.document(), kCat);
}

TEST(DictationFlow, FnKeyDictatesWithTheCurrentHoldOrToggleSetting) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  code_mode(d);
  d.settings([](Settings& s) { s.hotkey = " Globe "; });
  ASSERT_TRUE(d.register_hotkeys());
  ASSERT_TRUE(d.fakes().tap_.wait_running(1, std::chrono::seconds(60)));
  EXPECT_TRUE(d.fakes().shortcuts_.registered().size() >= 1);  // read-aloud, command
  EXPECT_FALSE(d.fakes().shortcuts_.is_registered("Alt+Space"));

  // A tap so short that the release arrives while the press is still starting the recording:
  // the release still comes after the press, so nothing is left recording.
  const auto recording = [&] { return recording::in_progress(d.state()); };
  const auto stopped = [&] { return !d.events("recording-stopped").empty(); };
  d.fakes().tap_.press_fn();
  d.fakes().tap_.release_fn();
  ASSERT_TRUE(d.until(stopped));
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording());
  const std::size_t before = history::load().size();
  d.t().shell().clear_emitted_events();

  // Shift alone dispatches nothing.
  d.fakes().tap_.post(platform::flags_changed(platform::kFlagShift));
  d.fakes().tap_.post(platform::flags_changed(0));
  d.fakes().tap_.press_fn();
  ASSERT_TRUE(d.wait_for("recording-started"));
  ASSERT_TRUE(d.wait_samples());
  d.fakes().tap_.release_fn();
  ASSERT_TRUE(d.until(stopped));
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording());
  EXPECT_EQ(history::load().size(), before + 1);
  EXPECT_EQ(d.events("recording-started").size(), 1u);

  // Toggle through the settings, without a new registration: the next press already toggles.
  d.settings([](Settings& s) { s.hotkey_mode = HotkeyMode::Toggle; });
  d.t().shell().clear_emitted_events();
  d.fakes().tap_.press_fn();
  d.fakes().tap_.release_fn();
  ASSERT_TRUE(d.wait_for("streaming-partial"));
  ASSERT_TRUE(d.wait_samples());
  EXPECT_TRUE(recording());
  d.fakes().tap_.press_fn();
  d.fakes().tap_.release_fn();
  ASSERT_TRUE(d.until(stopped));
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording());
  EXPECT_EQ(history::load().size(), before + 2);
}

}  // namespace
}  // namespace wendro

// Shortcut registration from the settings and modes.json, the hold/toggle handlers, key repeat,
// per-mode shortcuts, and the small text rules of the live loops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "src/dictation/tests/dictation_test_support.h"
#include "src/store/modes.h"

namespace wendro {
namespace {

using testing::DictationApp;
using testing::wav;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A shortcut is compared in its normalised form, while the Fn key is recognised by its own check
// and never as part of a combination.
TEST(ShortcutText, NormalisingAndTheFnKey) {
  EXPECT_EQ(hotkey::normalize_shortcut("Alt+Space"), "Alt+Space");
  // Cmd becomes the platform-neutral CommandOrControl. The Alt and Space of the line above pass
  // through unchanged.
  EXPECT_EQ(hotkey::normalize_shortcut("Cmd+Shift+K"), "CommandOrControl+Shift+K");
  // Both spellings give one string, so two roles set to Cmd+K and Ctrl+K can be seen as the same
  // shortcut.
  EXPECT_EQ(hotkey::normalize_shortcut("Ctrl+K"), hotkey::normalize_shortcut("Cmd+K"));
  // Case and surrounding white space do not matter, line breaks included, but what remains must be
  // exactly "fn" or "globe".
  for (const char* yes : {"fn", "FN", "Fn", "globe", "GloBe", " fn ", "\tglobe\n", "\r\nFn"})
    EXPECT_TRUE(fn_key::is_fn_shortcut(yes)) << yes;
  // White space inside the text is not removed, so "f n" fails, as does Fn combined with another
  // key.
  for (const char* no : {"", " ", "fn+A", "Fn+Space", "fnx", "globes", "fn globe", "f n"})
    EXPECT_FALSE(fn_key::is_fn_shortcut(no)) << no;
}

TEST(LiveText, StreamingPiecesDurationsAndTrimming) {
  // The end marker goes but the leading space stays, because it separates this piece from the text
  // before it.
  EXPECT_EQ(dictation::clean_stream_piece(" hello [EOU]"), " hello");
  // The three bytes E2 96 81 are U+2581, the word-boundary mark of SentencePiece vocabularies.
  // Each one turns into a plain space.
  EXPECT_EQ(dictation::clean_stream_piece("\xE2\x96\x81good\xE2\x96\x81morning[EOU]"),
            " good morning");
  EXPECT_EQ(dictation::clean_stream_piece("[EOU]"), "");
  // 132300 samples at 44100 per second are 3 s. The 100 samples below are 2.08 ms and give 2.
  EXPECT_EQ(recording::recording_duration_ms(132300, 44100), 3000u);
  EXPECT_EQ(recording::recording_duration_ms(100, 48000), 2u);  // truncated
  EXPECT_EQ(utf8::trim(" \t hi there \n"), "hi there");
  // Unicode spaces are trimmed as whole characters: U+00A0 and U+3000 in front, U+2003 behind.
  EXPECT_EQ(utf8::trim("\xC2\xA0\xE3\x80\x80word\xE2\x80\x83"), "word");
  EXPECT_EQ(utf8::trim(" \n "), "");
}

// One row of the table below. The rows are filled by position, so a new field belongs at the end,
// with a default, or existing rows shift their values.
struct Registration {
  const char* name;
  std::function<void(Settings&)> settings;
  std::vector<std::string> mode_hotkeys;  // one mode each
  // Shortcuts the fake service turns down, written in the service's canonical form.
  std::vector<std::string> refused;
  // The service's spelling differs from the setting's: "Cmd+K" is listed as "Super+K".
  std::vector<std::string> registered;    // canonical forms, in order
  bool fn_main = false, fn_tts = false, fn_command = false;
  // Empty means that registration succeeded.
  std::string error = {};  // of register_all
  bool system_reports_fn = true;  // false: a system without a Fn/Globe key (X11)
};

class Registrations : public ::testing::TestWithParam<Registration> {};

TEST_P(Registrations, FollowTheSettingsAndTheModes) {
  const Registration& r = GetParam();
  DictationApp d;
  d.settings(r.settings);
  // The modes are added in row order, which the expected list relies on.
  for (std::size_t i = 0; i < r.mode_hotkeys.size(); ++i)
    ASSERT_TRUE(modes::add("M" + std::to_string(i), "mic", ModeEnhancement::Off, "",
                           r.mode_hotkeys[i], {}));
  for (const auto& s : r.refused) d.fakes().shortcuts_.refuse(s);
  // A shortcut of an earlier registration is gone afterwards.
  ASSERT_TRUE(d.fakes().shortcuts_.register_shortcut("Alt+Z", [](auto) {}));
  // A stale value from an earlier registration. Rows expecting false here pass only if registering
  // also clears a slot, not just sets it.
  fn_key::FN_SLOT_TTS = true;
  // Has to be set before registering, which decides between the Fn listener and the shortcut
  // service.
  d.fakes().tap_.set_reports_fn_key(r.system_reports_fn);

  auto result = d.register_hotkeys();
  EXPECT_EQ(result ? std::string() : result.error(), r.error);
  // The whole list is compared, so a leftover Alt+Z, a duplicate or a changed order fails the row.
  EXPECT_EQ(d.fakes().shortcuts_.registered(), r.registered);
  EXPECT_EQ(fn_key::FN_SLOT_MAIN.load(), r.fn_main);
  EXPECT_EQ(fn_key::FN_SLOT_TTS.load(), r.fn_tts);
  EXPECT_EQ(fn_key::FN_SLOT_COMMAND.load(), r.fn_command);
  // The listener runs exactly when some role is on Fn.
  EXPECT_EQ(fn_key::running(), r.fn_main || r.fn_tts || r.fn_command);
}

const Registration kRegistrations[] = {
    {"Defaults",
     [](Settings& s) {
       // The fixture starts from other shortcuts: rows that leave them alone see Alt+Space, Alt+T
       // and Alt+Shift+Space. The real defaults are therefore copied in here.
       const Settings d = Settings::defaults();
       s.hotkey = d.hotkey;
       s.tts_hotkey = d.tts_hotkey;
       s.command_hotkey = d.command_hotkey;
     },
     {}, {}, {"Alt+Super+Space", "Alt+T", "Alt+Shift+Super+Space"}},
    {"CmdAndCtrlAreOneShortcut",
     [](Settings& s) {
       // The main role comes first and gets the key. The read-aloud duplicate is dropped without
       // an error, and the command role still registers.
       s.hotkey = "Cmd+K";
       s.tts_hotkey = "Ctrl+K";
     },
     {}, {}, {"Super+K", "Alt+Shift+Space"}},
    {"FnForMainAndReadAloud",
     [](Settings& s) {
       // Neither text reaches the service. Both set their Fn slot, which leaves the command
       // shortcut as the one registered.
       s.hotkey = " fn ";
       s.tts_hotkey = "GLOBE";
     },
     {}, {}, {"Alt+Shift+Space"}, true, true, false},
    {"AllThreeOnFn",
     [](Settings& s) { s.hotkey = s.tts_hotkey = s.command_hotkey = "fn"; },
     {}, {}, {}, true, true, true},
    {"DisabledRolesAreNotRegistered",
     [](Settings& s) {
       s.tts_enabled = false;
       s.command_enabled = false;
       // A disabled role must not claim the Fn key either: its slot ends up false and no listener
       // runs.
       s.tts_hotkey = "fn";
     },
     {}, {}, {"Alt+Space"}},
    {"RefusedMainIsReportedAndTheOthersAreStillRegistered",
     [](Settings& s) { s.mode_switcher_hotkey = "Alt+M"; },
     {"Alt+P"}, {"Alt+Space"}, {"Alt+T", "Alt+Shift+Space", "Alt+M", "Alt+P"}, false, false, false,
     "Failed to register shortcut: Alt+Space is already taken by another application"},
    {"OtherRefusalsAreSkipped",
     [](Settings& s) {
       s.tts_hotkey = "";  // the service refuses an empty text
       // Only a refused main shortcut produces an error. The empty and the refused one are passed
       // over, and the mode switcher and the mode's Alt+P still follow.
       s.mode_switcher_hotkey = "Alt+M";
     },
     {"Alt+P"}, {"Alt+Shift+Space"}, {"Alt+Space", "Alt+M", "Alt+P"}},
    {"ModeShortcutsBlankOrLikeTheMainOneOrTwice",
     [](Settings&) {},
     {" \t", "Alt+Space", "Alt+P", "Alt+P"}, {}, {"Alt+Space", "Alt+T", "Alt+Shift+Space", "Alt+P"}},
    // Without a Fn/Globe key the three texts are key names for the service, which refuses the
    // ones it does not know; no listener is started for a key that never comes.
    {"FnOnASystemWithoutIt",
     [](Settings& s) {
       // The error quotes the setting as typed, spaces included, which explains the double spaces
       // in the expected message.
       s.hotkey = " fn ";
       s.tts_hotkey = "globe";
       s.command_hotkey = "FN";
     },
     {}, {"Fn"}, {"Globe"}, false, false, false,
     "Failed to register shortcut:  fn  is already taken by another application", false},
    {"EmptyModeSwitcherRegistersNothing",
     [](Settings& s) { s.mode_switcher_hotkey = ""; },
     {}, {}, {"Alt+Space", "Alt+T", "Alt+Shift+Space"}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Hotkeys, Registrations, ::testing::ValuesIn(kRegistrations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyHandlers, HoldModeIgnoresASecondPressAndAStrayRelease) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  ASSERT_TRUE(d.register_hotkeys());
  dictation::main_released(d.app(), HotkeyMode::Hold);  // nothing to stop
  EXPECT_FALSE(recording::in_progress(d.state()));
  dictation::main_pressed(d.app(), HotkeyMode::Hold);
  dictation::main_pressed(d.app(), HotkeyMode::Hold);
  EXPECT_EQ(d.events("recording-started").size(), 1u);
  // A recording released before any audio arrives has no text, so the history check below needs
  // samples first.
  ASSERT_TRUE(d.wait_samples());
  dictation::main_released(d.app(), HotkeyMode::Hold);
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_EQ(history::load().size(), 1u);
}

TEST(HotkeyHandlers, KeyRepeatNeverTogglesARecording) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  d.settings([](Settings& s) { s.hotkey_mode = HotkeyMode::Toggle; });
  ASSERT_TRUE(d.register_hotkeys());
  // A held key: the system repeats its press.
  d.press("Alt+Space");
  // The release has not come yet, so this press and the next count as repeats of the first.
  d.press("Alt+Space");
  d.press("Alt+Space");
  EXPECT_TRUE(recording::in_progress(d.state()));
  // In toggle mode the release does not stop the recording, but it lets the next press count as a
  // new one.
  d.release("Alt+Space");
  ASSERT_TRUE(d.wait_samples());
  d.press("Alt+Space");  // the next real press stops
  d.release("Alt+Space");
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  // Three unfiltered presses would start, stop and start again, which also leaves a recording in
  // progress. This count is what tells the two cases apart.
  EXPECT_EQ(d.events("recording-started").size(), 1u);
  EXPECT_EQ(history::load().size(), 1u);
}

TEST(HotkeyHandlers, PerModeShortcutWhileRecording) {
  DictationApp d;
  d.install_tdt();
  d.play(wav("speech_1s_48k.wav"));
  auto notes = modes::get_by_id("builtin-notes").value();
  const std::string before = d.state().settings.copy().active_mode_id;

  // Toggle: stops the recording and keeps the mode.
  dictation::main_pressed(d.app(), HotkeyMode::Toggle);
  ASSERT_TRUE(d.wait_samples());
  // With a recording running, the mode's shortcut acts as the stop key, so neither the active mode
  // nor the pages see a change.
  dictation::mode_pressed(d.app(), notes.id, HotkeyMode::Toggle);
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_EQ(d.state().settings.copy().active_mode_id, before);
  EXPECT_TRUE(d.events("mode-changed").empty());

  // Hold: switches the mode, the recording goes on.
  dictation::main_pressed(d.app(), HotkeyMode::Hold);
  dictation::mode_pressed(d.app(), notes.id, HotkeyMode::Hold);
  EXPECT_TRUE(recording::in_progress(d.state()));
  EXPECT_EQ(d.state().settings.copy().active_mode_id, notes.id);
  EXPECT_EQ(d.events("mode-changed").size(), 1u);
  // One start from the toggle part and one from this part. The mode press added none.
  EXPECT_EQ(d.events("recording-started").size(), 2u);
  dictation::main_released(d.app(), HotkeyMode::Hold);
  ASSERT_TRUE(d.idle());

  // A mode that is gone: the id changes all the same, no event, a recording starts.
  d.t().shell().clear_emitted_events();
  // Nothing is recording now, so the same handler that switched the mode above starts a recording.
  dictation::mode_pressed(d.app(), "gone", HotkeyMode::Hold);
  EXPECT_EQ(d.state().settings.copy().active_mode_id, "gone");
  EXPECT_TRUE(d.events("mode-changed").empty());
  ASSERT_EQ(d.events("recording-started").size(), 1u);
  // The payload keeps the unknown id but falls back to the name "Default" and a microphone icon.
  // Parsing it first makes key order and spacing irrelevant.
  EXPECT_EQ(platform::Json::parse(d.events("recording-started")[0].payload_json),
            (platform::Json{{"modeId", "gone"}, {"modeName", "Default"},
                            {"modeIcon", "\xF0\x9F\x8E\x99"}}));
  dictation::main_released(d.app(), HotkeyMode::Hold);
  ASSERT_TRUE(d.idle());
  // The settings file never heard of any of it.
  EXPECT_EQ(settings::load().active_mode_id, "builtin-default");
}

TEST(HotkeyHandlers, MissingInputDeviceStartsNothing) {
  DictationApp d;
  d.play(wav("speech_1s_48k.wav"));
  // A device chosen by name that is not present stops the press there, with no fallback to another
  // input.
  d.settings([](Settings& s) { s.input_device = "USB Microphone"; });
  dictation::main_pressed(d.app(), HotkeyMode::Hold);
  EXPECT_FALSE(recording::in_progress(d.state()));
  EXPECT_THAT(d.events("recording-started"), IsEmpty());
  ASSERT_TRUE(d.idle());
}

TEST(ReadAloudHotkey, WithoutTheSpeechManagerTheErrorReachesThePages) {
  DictationApp d;
  // The selection covers all 11 characters, outer spaces included.
  d.fakes().keys_.set_document({"  Read me. ", 0, 11});
  dictation::tts_pressed(d.app());
  ASSERT_TRUE(d.idle());
  // The done event follows the error as well, so a page can end its loading state on it in either
  // case.
  EXPECT_THAT(d.event_names(), ElementsAre("tts-loading", "tts-error", "tts-done"));
  EXPECT_TRUE(d.t().window("overlay").ignore_cursor_events);
  d.t().shell().clear_emitted_events();
  // Only white space selected: nothing happens.
  d.fakes().keys_.set_document({" \n", 0, 2});
  // The selection is empty once trimmed, and the handler returns before even the loading event.
  dictation::tts_pressed(d.app());
  ASSERT_TRUE(d.idle());
  EXPECT_THAT(d.event_names(), IsEmpty());
}

}  // namespace
}  // namespace wendro

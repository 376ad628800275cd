// The command dispatcher: the table of 55 names, argument decoding and its refusal texts, and the
// store, model, window and system commands on the fake platform.
#include "src/commands/commands.h"

#include <functional>
#include <latch>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"
#include "src/store/store_io.h"
#include "src/tests/app_fixture.h"
#include "src/tests/store_test_util.h"

namespace fs = std::filesystem;
using namespace wendro;
using platform::Json;
using wendro::testing::read_file;
using wendro::testing::TestApp;
using wendro::testing::write_file;

namespace {

// One expected row, written out by hand rather than taken from command_table(), so that a change
// to the real table shows up as a difference here.
struct TableRow {
  const char* name;
  CommandRuns runs;
  bool state;
  const char* first_key;  // "" for a command without JSON arguments
};

constexpr CommandRuns M = CommandRuns::Main;
constexpr CommandRuns T = CommandRuns::Task;

// The command table as the pages know it: name, where it runs, whether it needs AppState, and the
// first JSON key it decodes.
const TableRow kTable[] = {
    {"get_settings", M, true, ""},
    {"update_settings", M, true, "settings"},
    {"update_hotkey", M, true, "shortcut"},
    {"get_hotkey_error", M, true, ""},
    {"get_history", M, false, ""},
    {"clear_history", M, false, ""},
    {"delete_history_entry", M, false, "id"},
    {"get_vocabulary", M, true, ""},
    {"add_vocabulary_word", M, true, "word"},
    {"remove_vocabulary_word", M, true, "word"},
    {"paste_text", M, false, "text"},
    {"paste_snippet", M, false, "text"},
    {"get_language_name", M, false, "code"},
    {"get_model_catalog", M, false, ""},
    {"get_downloaded_models", M, false, ""},
    {"delete_model", M, false, "modelId"},
    {"get_active_model", M, true, ""},
    {"set_active_model", M, true, "modelId"},
    {"download_model", T, false, "modelId"},
    {"check_llm_ready", M, true, ""},
    {"check_tts_ready", M, false, ""},
    {"get_tts_voices", M, false, ""},
    {"is_speaking", M, true, ""},
    {"speak_text", T, false, "text"},
    {"stop_speaking", M, true, ""},
    {"enhance_text", T, true, "text"},
    {"enhance_with_context", T, true, "text"},
    {"format_text", T, true, "text"},
    {"command_mode", T, true, "selectedText"},
    {"suggest_snippet_body", T, true, "trigger"},
    {"show_overlay", M, false, ""},
    {"dismiss_mode_picker", M, true, ""},
    {"get_modes", M, false, ""},
    {"get_active_mode", M, true, ""},
    {"add_mode", M, false, "name"},
    {"update_mode", M, false, "id"},
    {"remove_mode", M, false, "id"},
    {"set_active_mode_cmd", M, true, "id"},
    {"get_snippets", M, false, ""},
    {"add_snippet", M, false, "trigger"},
    {"update_snippet", M, false, "id"},
    {"remove_snippet", M, false, "id"},
    {"get_snippet_form_data", M, false, ""},
    {"submit_snippet_form", M, false, "values"},
    {"cancel_snippet_form", M, false, ""},
    {"dismiss_snippet_picker", M, false, ""},
    {"get_input_devices", M, false, ""},
    {"get_frontmost_app_info", M, false, ""},
    {"open_url", M, false, "url"},
    {"open_microphone_settings", M, false, ""},
    {"open_accessibility_settings", M, false, ""},
    {"open_input_monitoring_settings", M, false, ""},
    {"start_recording", T, true, ""},
    {"stop_recording", T, true, ""},
    {"transcribe_file", T, false, "path"},
    {"transcribe_with_diarization", T, false, "path"},
};

// Builds the refusal for an absent key. For open_url and url it gives "invalid args `url` for
// command `open_url`: command open_url missing required key url".
std::string missing(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
         " missing required key " + key;
}

}  // namespace

// Compares the two tables in both directions: each expected row must be found with the same
// attributes, and the real table may hold no name that is not expected.
TEST(CommandTable, EveryNameRunsWhereTheTableSaysAndNothingElseMatches) {
  ASSERT_EQ(std::size(kTable), 56u);
  ASSERT_EQ(command_table().size(), 56u);
  std::set<std::string_view> listed;
  // Filled completely before the main loop, because the near-miss check there has to recognise
  // names from later rows too. The views point at string literals, so they stay valid.
  for (const auto& row : kTable) listed.insert(row.name);
  for (const auto& row : kTable) {
    SCOPED_TRACE(row.name);
    const CommandInfo* info = find_command(row.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, row.name);
    EXPECT_EQ(info->runs, row.runs);
    EXPECT_EQ(info->needs_state, row.state);

    std::string name = row.name;
    std::string capital = name;
    // Works because the names start with a lowercase ASCII letter: 'g' - 'a' + 'A' is 'G', so
    // get_settings becomes Get_settings.
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    // Near misses for a lookup that folds case, trims spaces, matches a prefix or strips a
    // "plugin:" part. Each must be unknown unless it happens to be a listed name itself.
    for (const std::string& near : {capital, name + " ", name.substr(0, name.size() - 1),
                                    " " + name, "plugin:" + name}) {
      if (listed.count(near)) continue;  // get_active_model without its last letter is a command
      EXPECT_EQ(find_command(near), nullptr) << near;
    }
  }
  // The other direction: the loop above starts from the expected names and would not notice a
  // surplus one in the real table.
  for (const auto& info : command_table()) EXPECT_TRUE(listed.count(info.name)) << info.name;
  int async = 0;
  // The comparison adds 0 or 1, so the sum is the number of commands that run as tasks. A command
  // moved between the main thread and the pool has to change this count as well as its row.
  for (const auto& info : command_table()) async += info.runs == CommandRuns::Task;
  EXPECT_EQ(async, 11);
}

TEST(CommandDispatch, UnknownNamesAreLeftToTheShellWithTheNameAsSent) {
  TestApp t;
  t.setup();
  // Variants in case, spacing, length and style, plus the empty name. For the empty one the
  // expected text is "Command  not found", with two spaces, since the name is inserted as it was
  // sent.
  for (const char* name : {"Get_settings", "get_settings ", "get_setting", "", "getSettings"}) {
    auto r = t.call(name);
    ASSERT_TRUE(r->answered());
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->error(), platform::command_not_found_text(name));
    // Spells the text out as well; the comparison with the platform's helper alone would still
    // hold if the helper's wording changed.
    EXPECT_EQ(r->error(), std::string("Command ") + name + " not found");
  }
}

// Every command called with an empty object: those with arguments are refused naming their first
// key, before anything runs; the others are never refused for their arguments.
TEST(CommandDispatch, EmptyPayloadIsRefusedWithTheFirstKeyOfEveryCommand) {
  TestApp t;
  // The state is registered first, so a refusal below cannot stem from its absence and must come
  // from the arguments.
  t.setup();
  for (const auto& row : kTable) {
    SCOPED_TRACE(row.name);
    auto r = t.call(row.name);
    ASSERT_TRUE(r->answered());
    // Looks at the first character: for "" that is the terminating zero, which counts as false and
    // marks a command without arguments.
    if (*row.first_key) {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(r->error(), missing(row.name, row.first_key));
    } else if (!r->ok()) {
      // A command without arguments may still fail for a reason of its own, as start_recording
      // does without an input device. Only an argument error is ruled out.
      EXPECT_THAT(r->error(), ::testing::Not(::testing::HasSubstr("invalid args")));
    }
  }
}

// A command whose row needs no AppState answers before the setup hook has registered it: never
// with the missing-state text. The voice list is the six defaults then.
TEST(CommandDispatch, CommandsWithoutStateAnswerBeforeTheSetupHook) {
  TestApp t;
  // Guards the premise: if the fixture registered the state by itself, the loop below would pass
  // without showing anything.
  ASSERT_EQ(t.app().state(), nullptr);
  for (const auto& row : kTable) {
    // Commands with a key are left out too, because the empty payload would get them refused for
    // the missing key.
    if (row.state || *row.first_key) continue;
    SCOPED_TRACE(row.name);
    auto r = t.call(row.name);
    ASSERT_TRUE(r->answered());
    if (!r->ok()) {
      // The missing-state text begins with "state not managed", so finding no "state" in the error
      // rules it out, along with other texts containing that word.
      EXPECT_EQ(r->error().find("state"), std::string::npos) << r->error();
    }
  }
  auto voices = t.call("get_tts_voices");
  ASSERT_TRUE(voices->ok()) << voices->error();
  ASSERT_EQ(voices->result().size(), 6u);
  // Pins the order as well as the content: this voice has to stay first in the list.
  EXPECT_EQ(voices->result()[0]["id"], "af_heart");
  EXPECT_EQ(voices->result()[0]["gender"], "Female");
}

TEST(CommandDispatch, BadArgumentsGetTheExactTexts) {
  TestApp t;
  t.setup();
  // A complete, acceptable mode. The add_mode cases below spoil a single key of it, so the
  // expected error can only come from that key.
  Json mode = {{"name", "M"},   {"icon", "mic"},   {"enhancement", "off"},
               {"prompt", ""},  {"hotkey", ""},    {"appRules", Json::array()}};
  // Takes the base by value, so a case changes its own copy and the shared mode stays intact for
  // the next one.
  auto with = [](Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const std::string add_mode_enh = "invalid args `enhancement` for command `add_mode`: ";
  // The cases cover absent keys, wrong types and unknown variants. Names match exactly: model_id
  // does not stand in for modelId, nor "Off" for "off". A bad element inside a list or map is
  // reported under the argument's key, without its position, as with the integer 1 in appRules.
  Case cases[] = {
      {"paste_text", Json::object(), missing("paste_text", "text")},
      {"delete_model", {{"model_id", "whisper-tiny"}}, missing("delete_model", "modelId")},
      {"delete_model", {{"modelId", nullptr}},
       "invalid args `modelId` for command `delete_model`: invalid type: null, expected a string"},
      {"delete_model", {{"modelId", 5}},
       "invalid args `modelId` for command `delete_model`: invalid type: integer `5`, expected a "
       "string"},
      {"add_snippet", Json::object(), missing("add_snippet", "trigger")},
      {"add_snippet", {{"title", "t"}, {"body", "b"}}, missing("add_snippet", "trigger")},
      {"add_mode", with(mode, "enhancement", "Off"),
       add_mode_enh + "unknown variant `Off`, expected one of `off`, `punctuation`, `full`, "
                      "`custom`"},
      {"add_mode", with(mode, "appRules", "com.apple.mail"),
       "invalid args `appRules` for command `add_mode`: invalid type: string \"com.apple.mail\", "
       "expected a sequence"},
      {"add_mode", with(mode, "appRules", Json::array({"a", 1})),
       "invalid args `appRules` for command `add_mode`: invalid type: integer `1`, expected a "
       "string"},
      {"submit_snippet_form", {{"values", {{"name", 1}}}},
       "invalid args `values` for command `submit_snippet_form`: invalid type: integer `1`, "
       "expected a string"},
      {"submit_snippet_form", {{"values", Json::array()}},
       "invalid args `values` for command `submit_snippet_form`: invalid type: sequence, expected "
       "a map"},
      // The first failing key in decoding order is the one reported.
      {"update_hotkey", {{"mode", 5}}, missing("update_hotkey", "shortcut")},
      {"update_hotkey", {{"shortcut", true}, {"mode", 5}},
       "invalid args `shortcut` for command `update_hotkey`: invalid type: boolean `true`, expected "
       "a string"},
      // A payload that is not an object lacks every key.
      {"open_url", Json::array({"https://example.org"}), missing("open_url", "url")},
      {"update_settings", {{"settings", {{"activeModelId", "x"}}}},
       "invalid args `settings` for command `update_settings`: missing field `language`"},
      // Asynchronous commands decode inside their task, with the same texts.
      {"transcribe_file", {{"path", 1.5}},
       "invalid args `path` for command `transcribe_file`: invalid type: floating point `1.5`, "
       "expected a string"},
  };
  // Snapshot taken after setup and before the first refused call; compared as text at the end to
  // show that the refusals left the settings in memory alone.
  std::string settings_before = settings_to_json(t.state().settings.copy()).dump();
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r->answered());
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->error(), c.error);
  }
  // A payload of raw bytes has no keys to look up, so it gets a text of its own instead of the
  // missing-key one. It is kept apart from the cases because the call needs the extra flag.
  auto bytes = t.call("speak_text", Json::object(), "settings", /*bytes_payload=*/true);
  EXPECT_EQ(bytes->error(),
            "invalid args `text` for command `speak_text`: command speak_text expected a value for "
            "key text but the IPC call used a bytes payload");
  // Nothing a refused call touched changed.
  EXPECT_EQ(settings_to_json(t.state().settings.copy()).dump(), settings_before);
  // The refused add_snippet calls must not have stored a snippet.
  EXPECT_EQ(snippets::load().size(), 0u);
  // The five modes present without any addition; a sixth would mean that a refused add_mode had
  // been saved.
  EXPECT_EQ(modes::load().size(), 5u);
  // The file does not exist until something saves settings, so its absence shows that neither
  // setup nor the refused update_settings wrote it.
  EXPECT_FALSE(fs::exists(settings::settings_path()));
}

TEST(CommandDispatch, ExtraKeysAreIgnoredAndStateIsRequiredOnlyWhereUsed) {
  TestApp t;
  // Before the setup hook registered AppState.
  auto early = t.call("get_settings");
  EXPECT_EQ(early->error(), "state not managed for field `state` on command `get_settings`");
  // Made while the state is still absent: this command's row does not ask for it, so it answers,
  // and the unknown key beside `code` does no harm.
  auto stateless = t.call("get_language_name", {{"code", "de"}, {"extra", 1}});
  EXPECT_TRUE(stateless->ok());
  // result_text() is the JSON the page receives, hence the quotation marks around the string.
  EXPECT_EQ(stateless->result_text(), "\"German\"");
  t.setup();
  // After setup a command that needs the state works. It takes no arguments, and a key it does not
  // know is still no reason to refuse it.
  auto later = t.call("get_vocabulary", {{"ignored", true}});
  EXPECT_TRUE(later->ok());
  EXPECT_EQ(later->result_text(), "[]");
}

TEST(CommandDispatch, AsynchronousCommandCalledTwiceRunsTwice) {
  TestApp t;
  t.setup();
  // Started with invoke rather than call, so both tasks are outstanding before either answer is
  // awaited. Each invocation has its own reply object, which lets the test see that the answers
  // are not mixed up.
  auto a = t.shell().invoke("settings", "transcribe_file", {{"path", "/nope/a.wav"}});
  auto b = t.shell().invoke("settings", "transcribe_with_diarization", {{"path", "/nope/b.wav"}});
  t.shell().run_pending();
  // The wait has a limit, so an answer that never comes fails the test instead of hanging it.
  ASSERT_TRUE(a->wait(std::chrono::seconds(60)));
  ASSERT_TRUE(b->wait(std::chrono::seconds(60)));
  EXPECT_EQ(a->result(), Json("[File transcription \u2014 pending implementation]"));
  EXPECT_EQ(b->result(), Json("[Diarization \u2014 pending implementation]"));
}

// ---- settings

TEST(SettingsCommands, UpdateSettingsWritesTheFileAndAppliesLaunchAtLogin) {
  TestApp t;
  t.setup();
  auto got = t.call("get_settings");
  ASSERT_TRUE(got->ok());
  // Compares the compact text, not just the values, so the order of keys and the number format
  // count too.
  EXPECT_EQ(got->result_text(), json::write_compact(settings_to_json(Settings::defaults())));
  // A whole number in a floating-point field keeps its decimal part: 1.0 must not turn into 1 on
  // its way to the page.
  EXPECT_THAT(got->result_text(), ::testing::HasSubstr("\"ttsSpeed\":1.0"));

  // Works as the page does: takes the whole record, changes a few keys and sends everything back,
  // since update_settings replaces the held settings with what it gets.
  Json s = Json::parse(got->result_text());
  s["autoStart"] = true;
  s["ttsSpeed"] = 1.25;
  s["language"] = "de";
  // Remembered as a starting value, so that changes made during setup do not count and only the
  // difference is checked.
  auto logins_before = t.fakes().login_.changes();
  auto updated = t.call("update_settings", {{"settings", s}});
  ASSERT_TRUE(updated->ok()) << updated->error();
  // A command with no value to return answers with JSON null.
  EXPECT_EQ(updated->result_text(), "null");
  EXPECT_EQ(t.state().settings.copy().language, "de");
  // Read back from disk, so the new values are shown to be saved and not merely held in memory.
  auto file = settings::load();
  EXPECT_EQ(file.language, "de");
  EXPECT_TRUE(file.auto_start);
  EXPECT_FLOAT_EQ(file.tts_speed, 1.25f);
  EXPECT_TRUE(*t.fakes().login_.is_enabled());
  // Exactly one change: update_settings touches launch at login when the new autoStart differs
  // from the one held before the update.
  EXPECT_EQ(t.fakes().login_.changes(), logins_before + 1);

  // Unchanged autoStart: launch at login is left alone; a failing launch-at-login change is no
  // failure of the command.
  s["language"] = "fr";
  // This record still carries autoStart true, equal to the held value, so the counter must stay
  // where it was although the language changes.
  EXPECT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  EXPECT_EQ(t.fakes().login_.changes(), logins_before + 1);
  // From here on the login fake refuses. update_settings saves first and then drops the result of
  // the login call, so the command succeeds and the file says false.
  t.fakes().login_.fail_with("launch agent refused");
  s["autoStart"] = false;
  EXPECT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  EXPECT_FALSE(settings::load().auto_start);
}

TEST(SettingsCommands, FailedWriteIsReportedAndTheNewValuesStayInMemory) {
  TestApp t;
  t.setup();
  // Makes the write fail by ordinary means: a file cannot take the place of a directory with the
  // same name.
  fs::create_directories(settings::settings_path());  // a directory where the file goes
  Json s = settings_to_json(Settings::defaults());
  s["hotkey"] = "Alt+K";
  auto r = t.call("update_settings", {{"settings", s}});
  EXPECT_FALSE(r->ok());
  // Only the presence of a text is checked; its wording is left open.
  EXPECT_FALSE(r->error().empty());
  // The new value is placed in memory even though saving it failed, so the running application
  // works with it. The error tells the page that the file does not have it.
  EXPECT_EQ(t.state().settings.copy().hotkey, "Alt+K");
}

// The settings page and, in turn, the model list, the modes tab and a dictation start change the
// settings at once, each pair started together. After every round settings.json holds what memory holds, but for the active
// mode a shortcut switched in memory only.
TEST(SettingsStress, ConcurrentChangesLeaveTheFileAsMemory) {
  TestApp t;
  t.setup();
  // A downloaded speech model for the dictation start to switch to.
  auto tiny = model_catalog::find_model("whisper-tiny").value();
  // Lays out the model's files under its own directory, so that the check for a downloaded model
  // accepts it.
  for (const auto& f : tiny.files) write_file(models::model_dir(tiny.id).value() / f);
  AppState& state = t.state();
  // The partner of the settings page is picked by round % 3, so 120 rounds give each of the three
  // 40 turns.
  constexpr int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Copying and saving are two steps, so a partner's change may fall between them and be
    // overwritten by this whole record. The test does not ask who wins, only that file and memory
    // agree afterwards.
    const std::function<void()> page = [&] {  // the settings page sends the whole record
      Settings s = state.settings.copy();
      // A new value in each round, so that a file left over from an earlier round cannot pass for
      // the current one.
      s.language = "l" + std::to_string(round);
      s.onboarding_step = s.language;
      EXPECT_TRUE(commands::update_settings(state, t.app(), s).ok());
    };
    const std::function<void()> others[] = {
        [&] {  // the model list
          // An id outside the catalog, which set_active_model accepts without looking for files,
          // so the save itself is what runs here.
          EXPECT_TRUE(commands::set_active_model(state, "own-" + std::to_string(round)).ok());
        },
        [&] {  // the modes tab
          // This partner runs in rounds 1, 4, 7 and so on, which alternate between odd and even:
          // code, default, code. Its choice therefore differs from the one it made last time.
          const char* id = round % 2 ? "builtin-code" : "builtin-default";
          EXPECT_TRUE(commands::set_active_mode_cmd(state, t.app(), id).ok());
        },
        [&] {  // a dictation start: a mode shortcut, then the speech model
          (void)state.settings.set_active_mode(t.app().events(), "builtin-email",
                                               SettingsOwner::Keep::InMemory);
          // Runs right after the mode change that is kept in memory only, so one thread makes both
          // an unsaved and a possibly saved change, as a dictation start does.
          EXPECT_TRUE(models::ensure_active_stt_model(state.settings).ok());
        },
    };
    const std::function<void()> changes[] = {page, others[round % std::size(others)]};
    // Counts both threads in and releases them together, so that the two changes overlap instead
    // of running one after the other as the threads start up.
    std::latch go(std::size(changes));
    std::vector<std::thread> threads;
    for (const auto& change : changes) {
      // The captured change refers to an element of `changes`, not to a copy made by the loop.
      // That array outlives the threads because they are joined before the round ends.
      threads.emplace_back([&] {
        go.arrive_and_wait();
        change();
      });
    }
    // Both changes have to be finished before file and memory are read; otherwise a difference
    // could merely be a save still under way.
    for (auto& th : threads) th.join();
    Settings file = settings::load();
    const Settings memory = state.settings.copy();
    file.active_mode_id = memory.active_mode_id;
    // Compares the whole record, so a field added to Settings is covered too. ASSERT stops at the
    // first round that differs, and the trace names it.
    ASSERT_EQ(file, memory) << settings_to_json(memory).dump();
  }
}

TEST(SettingsCommands, UpdateHotkeyModeIsToggleOnlyForExactlyToggle) {
  TestApp t;
  t.setup();
  // The comparison is exact: "Toggle" with a capital, the empty string and "hold" all end up as
  // Hold, and an unknown mode is not an error.
  struct Case {
    const char* mode;
    HotkeyMode expected;
  } cases[] = {{"toggle", HotkeyMode::Toggle},
               {"Toggle", HotkeyMode::Hold},
               {"", HotkeyMode::Hold},
               {"hold", HotkeyMode::Hold}};
  for (const auto& c : cases) {
    // The same shortcut is sent four times, so registering again what the application already
    // holds has to succeed.
    auto r = t.call("update_hotkey", {{"shortcut", "Alt+J"}, {"mode", c.mode}});
    EXPECT_TRUE(r->ok()) << c.mode << ": " << r->error();
    EXPECT_EQ(t.state().settings.copy().hotkey_mode, c.expected) << c.mode;
    // Checked on disk as well as in memory: the mode has to survive a restart.
    EXPECT_EQ(settings::load().hotkey_mode, c.expected) << c.mode;
  }
  EXPECT_TRUE(t.fakes().shortcuts_.is_registered("Alt+J"));
}

// One shortcut another program holds must not take read-aloud, command mode and the mode keys with
// it: the refusal is reported, and the rest is still registered.
TEST(SettingsCommands, RefusedMainShortcutIsReportedButTheOthersAreStillRegistered) {
  TestApp t;
  t.setup();
  // Added straight to the store before the command runs, so that the registration done by
  // update_hotkey finds a mode with a shortcut of its own.
  modes::add("Mine", "mic", ModeEnhancement::Off, "", "Alt+M", {}).value();
  // Stands for a shortcut that another program holds; the others stay available.
  t.fakes().shortcuts_.refuse("Alt+X");
  auto r = t.call("update_hotkey", {{"shortcut", "Alt+X"}, {"mode", "hold"}});
  EXPECT_FALSE(r->ok());
  EXPECT_THAT(r->error(), ::testing::StartsWith("Failed to register shortcut: "));
  // Longer than the prefix alone, so a reason has to follow it.
  EXPECT_GT(r->error().size(), std::string("Failed to register shortcut: ").size());
  // Saved although refused.
  EXPECT_EQ(settings::load().hotkey, "Alt+X");
  // The refused shortcut must be absent while the three others are present, which shows that
  // registration went on past the failure instead of stopping there.
  auto& shortcuts = t.fakes().shortcuts_;
  EXPECT_FALSE(shortcuts.is_registered("Alt+X"));
  EXPECT_TRUE(shortcuts.is_registered("Alt+T"));            // read aloud
  EXPECT_TRUE(shortcuts.is_registered("CommandOrControl+Alt+Shift+Space"));  // command mode
  EXPECT_TRUE(shortcuts.is_registered("Alt+M"));            // the mode's own
}

// ---- vocabulary

TEST(VocabularyCommands, ExactTextIsOneEntryAndRemoveTakesEveryCopy) {
  TestApp t;
  t.setup();
  // Five calls leave four entries: the second "Wendro" is accepted but not stored again. Case and
  // spaces count, and the empty word is an entry like the others.
  for (const char* w : {"Wendro", "Wendro", "wendro", "Wendro ", ""})
    EXPECT_TRUE(t.call("add_vocabulary_word", {{"word", w}})->ok());
  EXPECT_EQ(t.call("get_vocabulary")->result(), Json::array({"Wendro", "wendro", "Wendro ", ""}));
  // Removal compares exactly too, so "wendro" and "Wendro " stay.
  EXPECT_TRUE(t.call("remove_vocabulary_word", {{"word", "Wendro"}})->ok());
  // Removing a word that is not in the list is a success that changes nothing.
  EXPECT_TRUE(t.call("remove_vocabulary_word", {{"word", "absent"}})->ok());
  EXPECT_EQ(t.call("get_vocabulary")->result(), Json::array({"wendro", "Wendro ", ""}));
  // The list lives in memory, and no file of this name may appear in the data directory.
  EXPECT_FALSE(fs::exists(store::app_data_dir() / "vocabulary.json"));
}

// A hundred words of 10 MB were all kept for the whole run (1.1 GB): a word is bounded.
TEST(VocabularyCommands, AWordPastTheBoundIsRefusedWithAClearError) {
  TestApp t;
  t.setup();
  // Exactly 1000 bytes. The handler refuses a size greater than the bound, so this longest word
  // still has to be accepted.
  const std::string longest(commands::kMaxVocabularyWordBytes, 'w');
  EXPECT_TRUE(t.call("add_vocabulary_word", {{"word", longest}})->ok());
  auto refused =
      t.call("add_vocabulary_word", {{"word", std::string(10'000'000, 'w')}});
  ASSERT_FALSE(refused->ok());
  // The message gives the length and the bound but does not repeat the word, which would make the
  // error itself ten million bytes long.
  EXPECT_EQ(refused->error(), "Word not added: it is 10000000 bytes long, at most 1000 are accepted");
  // The list holds the accepted word alone: the refusal came before anything was stored.
  EXPECT_EQ(t.call("get_vocabulary")->result(), Json::array({longest}));
}

// ---- history

TEST(HistoryCommands, ListDeleteAndClear) {
  TestApp t;
  t.setup();
  // This entry is kept for its id, which the deletion below needs.
  auto first = history::add("one", "whisper-tiny", false, 10).value();
  history::add("two", "whisper-tiny", true, 20).value();
  auto listed = t.call("get_history")->result();
  ASSERT_EQ(listed.size(), 2u);
  // The entry added last comes first in the list.
  EXPECT_EQ(listed[0]["text"], "two");
  EXPECT_TRUE(t.call("delete_history_entry", {{"id", first.id}})->ok());
  // An id that is not there counts as done, not as a failure. The size check that follows shows
  // that it removed nothing else.
  EXPECT_TRUE(t.call("delete_history_entry", {{"id", "not-there"}})->ok());
  EXPECT_EQ(t.call("get_history")->result().size(), 1u);
  EXPECT_TRUE(t.call("clear_history")->ok());
  EXPECT_EQ(t.call("get_history")->result_text(), "[]");
  // Clearing leaves a file with an empty list rather than deleting it.
  EXPECT_EQ(read_file(history::history_path()), "[]");
}

// ---- models

TEST(ModelCommands, ActiveModelChoiceAndReadiness) {
  TestApp t;
  t.setup();
  // The catalog knows this id but its files are absent, which is the one combination
  // set_active_model refuses.
  auto not_downloaded = t.call("set_active_model", {{"modelId", "parakeet-eou-120m"}});
  EXPECT_EQ(not_downloaded->error(), "Model 'parakeet-eou-120m' is not fully downloaded yet");
  // The refused choice left the active model where it was.
  EXPECT_EQ(t.call("get_active_model")->result(), Json("parakeet-tdt-0.6b-v3"));

  // An id the catalog does not know passes without a check for files. It is then found both in
  // memory and in the settings file.
  EXPECT_TRUE(t.call("set_active_model", {{"modelId", "my-own-model"}})->ok());
  EXPECT_EQ(t.call("get_active_model")->result(), Json("my-own-model"));
  EXPECT_EQ(settings::load().active_model_id, "my-own-model");

  EXPECT_EQ(t.call("check_llm_ready")->result(), Json(false));
  EXPECT_EQ(t.call("check_tts_ready")->result(), Json(false));
  // Lay the Kokoro model's files out: ready whatever ttsModelId names.
  auto kokoro = model_catalog::find_model("kokoro-v1-0-q8f16").value();
  auto dir = models::model_dir(kokoro.id).value();
  for (const auto& f : kokoro.files) write_file(dir / f);
  // The extra files are listed separately from the main ones, and both kinds are laid out here to
  // make the model complete.
  for (const auto& f : kokoro.extra_files) write_file(dir / f.name);
  // Names a speech model that does not exist, to show that readiness follows the downloaded files
  // and not this setting.
  Json s = settings_to_json(t.state().settings.copy());
  s["ttsModelId"] = "something-else";
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  // Turned from false to true by the files alone; nothing had to be restarted or reloaded.
  EXPECT_EQ(t.call("check_tts_ready")->result(), Json(true));
  auto downloaded = t.call("get_downloaded_models")->result();
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(downloaded[0]["id"], "kokoro-v1-0-q8f16");
  EXPECT_EQ(downloaded[0]["sizeBytes"], kokoro.files.size());

  // Deleting leaves the settings alone.
  EXPECT_TRUE(t.call("delete_model", {{"modelId", "kokoro-v1-0-q8f16"}})->ok());
  // Deleting removes the model's whole directory, not just the files listed in the catalog.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(t.state().settings.copy().tts_model_id, "something-else");
  EXPECT_EQ(t.call("get_downloaded_models")->result_text(), "[]");

  auto catalog = t.call("get_model_catalog")->result();
  ASSERT_EQ(catalog.size(), 7u);
  EXPECT_EQ(catalog[0]["id"], "parakeet-tdt-0.6b-v3");
  // The repository is kept out of what the page receives.
  EXPECT_FALSE(catalog[0].contains("repo"));
  // An unknown language code gets a name to display rather than an error.
  EXPECT_EQ(t.call("get_language_name", {{"code", "xx"}})->result(), Json("Unknown"));
}

TEST(ModelCommands, DownloadOfAnUnknownModelIsRefusedByTheDownloader) {
  TestApp t;
  t.setup();
  // The row of this command asks only for a string, so the id passes decoding and is refused by
  // the download itself, inside the task. Its text reaches the page without a prefix.
  auto r = t.call("download_model", {{"modelId", "nope"}});
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->error(), "Unknown model: nope");
}

// ---- modes

TEST(ModeCommands, ActiveModeEventsAndRegistrationAfterChanges) {
  TestApp t;
  t.setup();
  // Drops the events sent during setup, so that the count below covers this command alone.
  t.shell().clear_emitted_events();
  EXPECT_EQ(t.call("get_active_mode")->result()["id"], "builtin-default");
  ASSERT_TRUE(t.call("set_active_mode_cmd", {{"id", "builtin-email"}})->ok());
  auto events = t.shell().emitted_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "mode-changed");
  // The page gets the id, name and icon with the event, so it can show the new mode without asking
  // for it. The exact text also fixes the order of the keys.
  EXPECT_EQ(events[0].payload_json, R"({"id":"builtin-email","name":"Email","icon":"mail"})");
  EXPECT_EQ(settings::load().active_mode_id, "builtin-email");

  t.shell().clear_emitted_events();
  // An id with no mode behind it is accepted and saved, but there is nothing to announce, so no
  // event is sent. get_active_mode then answers null instead of falling back to a default.
  ASSERT_TRUE(t.call("set_active_mode_cmd", {{"id", "gone"}})->ok());
  EXPECT_TRUE(t.shell().emitted_events().empty());
  EXPECT_EQ(settings::load().active_mode_id, "gone");
  EXPECT_EQ(t.call("get_active_mode")->result_text(), "null");

  auto added = t.call("add_mode", {{"name", "Dev"},
                                   {"icon", "code"},
                                   {"enhancement", "custom"},
                                   {"prompt", "p"},
                                   {"hotkey", "Alt+D"},
                                   {"appRules", {"org.example.editor"}}});
  ASSERT_TRUE(added->ok()) << added->error();
  // Taken from the answer because the id is made when the mode is added; the update and the
  // removal below need it.
  std::string id = added->result()["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_FALSE(added->result()["isBuiltin"]);
  // The shortcut works as soon as the mode is added, without a restart.
  EXPECT_TRUE(t.fakes().shortcuts_.is_registered("Alt+D"));

  auto updated = t.call("update_mode", {{"id", id},
                                        {"name", "Dev"},
                                        {"icon", "code"},
                                        {"enhancement", "off"},
                                        {"prompt", ""},
                                        {"hotkey", "Alt+E"},
                                        {"appRules", Json::array()}});
  ASSERT_TRUE(updated->ok());
  // Changing a mode's shortcut has to release the old one as well as take the new one; otherwise
  // Alt+D would stay held with no mode behind it.
  EXPECT_FALSE(t.fakes().shortcuts_.is_registered("Alt+D"));
  EXPECT_TRUE(t.fakes().shortcuts_.is_registered("Alt+E"));

  EXPECT_EQ(t.call("remove_mode", {{"id", "builtin-code"}})->error(),
            "Built-in modes cannot be deleted");
  // The other arguments are acceptable, so the refusal can only come from the search for the id
  // and not from decoding.
  EXPECT_EQ(t.call("update_mode", {{"id", "nope"},
                                   {"name", ""},
                                   {"icon", ""},
                                   {"enhancement", "off"},
                                   {"prompt", ""},
                                   {"hotkey", ""},
                                   {"appRules", Json::array()}})
                ->error(),
            "Mode not found");
  EXPECT_TRUE(t.call("remove_mode", {{"id", id}})->ok());
  // Removing a mode releases its shortcut too.
  EXPECT_FALSE(t.fakes().shortcuts_.is_registered("Alt+E"));
  // The added mode is gone and the built-in one survived its refused removal, so five are left as
  // at the start.
  EXPECT_EQ(t.call("get_modes")->result().size(), 5u);
}

// ---- snippets

TEST(SnippetCommands, DuplicateTriggerIsRefusedAndLeavesTheFile) {
  TestApp t;
  t.setup();
  // The spaces around the trigger are deliberate: it is stored as typed, which the next check
  // confirms, yet they do not count when triggers are compared.
  auto added = t.call("add_snippet", {{"trigger", " sig "}, {"title", "S"}, {"body", "Regards"}});
  ASSERT_TRUE(added->ok());
  EXPECT_EQ(added->result()["trigger"], " sig ");
  std::string before = read_file(snippets::snippets_path());
  // "Sig" and " sig " count as the same trigger, since case and surrounding spaces are ignored.
  // The error quotes the trigger that was sent, not the stored one.
  auto dup = t.call("add_snippet", {{"trigger", "Sig"}, {"title", "x"}, {"body", "y"}});
  EXPECT_EQ(dup->error(), "A snippet with trigger \"Sig\" already exists");
  // Byte for byte the same, so the refused addition did not even rewrite the file with other
  // content.
  EXPECT_EQ(read_file(snippets::snippets_path()), before);

  std::string id = added->result()["id"];
  // The new trigger matches the stored one under the comparison above, but it belongs to the same
  // snippet and so is no duplicate.
  auto updated = t.call("update_snippet",
                        {{"id", id}, {"trigger", "sig"}, {"title", "S2"}, {"body", "Bye"}});
  ASSERT_TRUE(updated->ok());
  EXPECT_EQ(updated->result()["title"], "S2");
  // Uses a trigger nobody has, so that the unknown id is the one reason left to refuse the call.
  EXPECT_EQ(t.call("update_snippet",
                   {{"id", "nope"}, {"trigger", "other"}, {"title", ""}, {"body", ""}})
                ->error(),
            "Snippet not found");
  EXPECT_TRUE(t.call("remove_snippet", {{"id", id}})->ok());
  EXPECT_EQ(t.call("get_snippets")->result_text(), "[]");
}

TEST(SnippetCommands, FormCommandsWithNothingPendingCloseTheFormAndPasteNothing) {
  TestApp t;
  t.setup();
  // The form window is created by hand, because no snippet was triggered that would have opened
  // it. That gives a window to close with no body waiting.
  platform::WindowConfig form;
  form.label = "snippet-form";
  form.url = "snippets.html";
  ASSERT_TRUE(t.shell().create_window(form));
  EXPECT_EQ(t.call("get_snippet_form_data")->result_text(), "null");
  // submit_snippet_form closes the window first and then finds no pending body, so it returns
  // before filling or pasting anything.
  EXPECT_TRUE(t.call("submit_snippet_form", {{"values", Json::object()}})->ok());
  t.shell().run_pending();  // the close is carried out on the main loop
  EXPECT_FALSE(t.shell().has_window("snippet-form"));
  // The window is already gone here. hide_and_close checks for that, so cancelling twice or too
  // late is harmless to the caller.
  EXPECT_TRUE(t.call("cancel_snippet_form")->ok());
  EXPECT_TRUE(t.call("dismiss_snippet_picker")->ok());
  // An untouched clipboard and an empty list of keys are how the test sees that no paste took
  // place.
  EXPECT_FALSE(t.fakes().clipboard_.text().has_value());
  EXPECT_TRUE(t.fakes().keys_.sent().empty());
}

// ---- windows and system

TEST(WindowCommands, ShowOverlayAndMouseHandling) {
  TestApp t;
  t.setup();  // first launch: overlay hidden, nothing registered
  EXPECT_FALSE(t.window("overlay").visible);
  EXPECT_TRUE(t.fakes().shortcuts_.registered().empty());
  // Ends the first-launch state: the overlay becomes visible and the shortcuts, held back until
  // now, are registered in the same call.
  ASSERT_TRUE(t.call("show_overlay")->ok());
  EXPECT_TRUE(t.window("overlay").visible);
  EXPECT_TRUE(t.fakes().shortcuts_.is_registered("CommandOrControl+Alt+Space"));
  EXPECT_TRUE(t.window("settings").visible);  // left as it was

  // Makes the overlay take clicks first. Without this the check after the command could hold
  // although the command did nothing.
  ASSERT_TRUE(t.shell().set_ignore_cursor_events("overlay", false));
  EXPECT_TRUE(t.call("dismiss_mode_picker")->ok());
  EXPECT_TRUE(t.window("overlay").ignore_cursor_events);

  ASSERT_TRUE(t.shell().set_ignore_cursor_events("overlay", false));
  t.shell().clear_emitted_events();
  // Nothing is being spoken, yet the command still restores click-through and sends one tts-done
  // event, so a page waiting for the end of speech is told in this case too.
  EXPECT_TRUE(t.call("stop_speaking")->ok());
  EXPECT_TRUE(t.window("overlay").ignore_cursor_events);
  auto events = t.shell().emitted_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "tts-done");
  EXPECT_EQ(events[0].payload_json, "null");
  EXPECT_EQ(t.call("is_speaking")->result(), Json(false));
}

TEST(SystemCommands, OpenUrlTakesOnlyWebAddressesAndPanesOpenTheirUrls) {
  TestApp t;
  t.setup();
  EXPECT_TRUE(t.call("open_url", {{"url", "https://example.org/docs"}})->ok());
  // Other schemes, a text that looks like a command-line option, and a web address with a space in
  // the host. Each must be refused with some text; the wording is left open.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-oProxyCommand=x",
                          "https://exa mple.org", "ftp://example.org"}) {
    auto r = t.call("open_url", {{"url", bad}});
    EXPECT_FALSE(r->ok()) << bad;
    EXPECT_FALSE(r->error().empty());
  }
  EXPECT_TRUE(t.call("open_microphone_settings")->ok());
  EXPECT_TRUE(t.call("open_accessibility_settings")->ok());
  EXPECT_TRUE(t.call("open_input_monitoring_settings")->ok());
  // Lists what was opened in the order of the calls. The five refused addresses are missing from
  // it, so they did not get as far as the opener.
  EXPECT_EQ(t.fakes().opener_.opened(),
            (std::vector<std::string>{"https://example.org/docs", commands::kMicrophonePaneUrl,
                                      commands::kAccessibilityPaneUrl,
                                      commands::kInputMonitoringPaneUrl}));
  // Unlike a failed launch-at-login change, a failure of the opener is the command's failure, and
  // its text goes to the page as it is.
  t.fakes().opener_.fail_with("no handler for this address");
  EXPECT_EQ(t.call("open_microphone_settings")->error(), "no handler for this address");
}

TEST(SystemCommands, WithoutSettingsPanesTheSettingsCommandsOpenNothingAndSucceed) {
  TestApp t;
  t.setup();
  t.fakes().permissions_.set_settings_panes(false);  // as on a Linux desktop
  t.fakes().opener_.fail_with("no handler for this address");  // an opener handed one would fail
  for (const char* command :
       {"open_microphone_settings", "open_accessibility_settings", "open_input_monitoring_settings"})
    EXPECT_TRUE(t.call(command)->ok()) << command;
  // Looks at attempts rather than successes: with an opener set to fail, a list of opened
  // addresses could be empty even if one had been handed over.
  EXPECT_THAT(t.fakes().opener_.attempted(), ::testing::IsEmpty());
}

TEST(SystemCommands, InputDevicesAndFrontmostApp) {
  TestApp t;
  t.setup();
  EXPECT_EQ(t.call("get_input_devices")->result_text(), "[]");
  using platform::FakeInputDevice;
  // Builds a fake device. A non-empty name_error makes reading its name fail, and input false
  // makes it an output device.
  auto device = [](std::string name, bool input = true, std::string name_error = "") {
    FakeInputDevice::Options o;
    o.name = std::move(name);
    o.input = input;
    o.name_error = std::move(name_error);
    return std::make_shared<FakeInputDevice>(o);
  };
  t.audio().add_device(device("Mic"));
  t.audio().add_device(device("Speakers", /*input=*/false));
  t.audio().add_device(device("Broken", true, "gone"));
  t.audio().add_device(device("Mic"));
  // The output device is not offered, and the one whose name cannot be read is skipped without
  // spoiling the rest. Two devices with the same name stay two entries, in the order they were
  // added.
  EXPECT_EQ(t.call("get_input_devices")->result(), Json::array({"Mic", "Mic"}));
  // A failing enumeration gives the page an empty list, not an error, so it looks the same as a
  // machine without microphones.
  t.audio().fail_enumeration("host is gone");
  EXPECT_EQ(t.call("get_input_devices")->result_text(), "[]");

  EXPECT_EQ(t.call("get_frontmost_app_info")->result_text(), "null");
  // An application with neither a bundle id nor a name counts as none, so the answer is null as it
  // was before one was set.
  t.fakes().workspace_.set_frontmost(platform::RunningApp{"", "", 5});
  EXPECT_EQ(t.call("get_frontmost_app_info")->result_text(), "null");
  // A bundle id alone is enough; the missing name is then sent as an empty string.
  t.fakes().workspace_.set_frontmost(platform::RunningApp{"com.apple.mail", "", 5});
  EXPECT_EQ(t.call("get_frontmost_app_info")->result_text(),
            R"({"bundleId":"com.apple.mail","name":""})");
}

// With no model downloaded, no input device and nothing recorded, these commands can only fail,
// whether their subsystem is connected yet or not: none may invent a result.
TEST(SubsystemCommands, NothingToWorkWithGivesAnErrorNeverAnInventedResult) {
  TestApp t;
  t.setup();
  // The four model commands below fail alike when the model directory is missing. The error is
  // returned and not thrown, so catch_as does not put its "... failed: " text in front.
  const std::string no_model = "Cannot read LLM model dir: No such file or directory (os error 2)";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"speak_text", {{"text", "Hello"}},
       "Kokoro TTS model not downloaded. Please download it from the Models tab."},
      {"start_recording", Json::object(), "No input device available"},
      {"stop_recording", Json::object(), "No audio recorded"},
      {"format_text", {{"text", "x"}}, no_model},
      {"command_mode", {{"selectedText", "x"}, {"command", "y"}}, no_model},
      {"enhance_with_context", {{"text", "x"}, {"context", ""}}, no_model},
      {"suggest_snippet_body", {{"trigger", "x"}, {"description", ""}}, no_model},
  };
  for (auto& c : cases) {
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r->answered()) << c.command;
    EXPECT_FALSE(r->ok()) << c.command << " answered " << r->result_text();
    EXPECT_EQ(r->error(), c.error) << c.command;
  }
  // What the Parts decide before the model is asked still holds.
  auto off = t.call("enhance_text", {{"text", "as it was"}});
  EXPECT_EQ(off->result(), Json("as it was"));
  Json s = settings_to_json(t.state().settings.copy());
  // With an empty model id suggest_snippet_body stops before it asks the model, so the error
  // differs from the directory error it gave above.
  s["llmModelId"] = "";
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  EXPECT_EQ(t.call("suggest_snippet_body", {{"trigger", "x"}, {"description", ""}})->error(),
            "No LLM model configured");
  // speak_text handed the overlay back to click-through after failing.
  EXPECT_TRUE(t.window("overlay").ignore_cursor_events);
}

TEST(CommandHelpers, FirstCharsCountsCharactersNotBytes) {
  // Seven characters take eight bytes here, as é needs two in UTF-8. Cutting after seven bytes
  // would lose the final w.
  EXPECT_EQ(utf8::prefix("héllo wörld", 7), "héllo w");
  // A limit beyond the end returns the whole text without padding.
  EXPECT_EQ(utf8::prefix("short", 40), "short");
  // Two characters of three bytes each: a cut after two bytes would split the first one and leave
  // invalid UTF-8.
  EXPECT_EQ(utf8::prefix("日本語テキスト", 2), "日本");
  EXPECT_EQ(utf8::prefix("", 3), "");
}

/*
 * Covers the settings record and its file settings.json: the exact text, which inputs are
 * accepted, what happens to a file that cannot be read, and where the data folder lies. Text
 * passes through json::parse and then settings_from_json to become a Settings. The helper
 * read_text stops there and shows the error message, while settings::load works on the file and
 * answers a failure with the defaults, setting the damaged file aside. A TempHome has to exist
 * before the file is touched, and the loops make a new one per case so that no case sees another's
 * files.
 */
#include "src/store/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/store/store_io.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

namespace {

// All 22 keys in the order they are written, one per line, with no line break after the last
// brace. The same order gives the meaning of the positions when settings arrive as an array.
const char* const kDefaultFile = R"({
  "activeModelId": "parakeet-tdt-0.6b-v3",
  "language": "auto",
  "hotkeyMode": "hold",
  "hotkey": "Ctrl+Alt+Space",
  "enhancementMode": "off",
  "enhancementPrompt": "Fix punctuation, capitalization, and formatting. Do not change the meaning or words.",
  "autoStart": false,
  "theme": "system",
  "idleUnloadSecs": 60,
  "ttsModelId": "kokoro-v1-0-q8f16",
  "ttsVoice": "af_heart",
  "ttsSpeed": 1.0,
  "ttsHotkey": "Alt+T",
  "ttsEnabled": true,
  "llmModelId": "llm-qwen3-4b",
  "commandHotkey": "Ctrl+Alt+Shift+Space",
  "commandEnabled": true,
  "activeModeId": "builtin-default",
  "modeSwitcherHotkey": "",
  "inputDevice": "",
  "onboardingComplete": false,
  "onboardingStep": ""
})";

// The eight keys a settings object must have.
const char* const kRequired =
    R"("activeModelId": "whisper-base", "language": "de", "hotkeyMode": "toggle", "hotkey": "F5",)"
    R"( "enhancementMode": "full", "enhancementPrompt": "p", "autoStart": true, "theme": "dark")";

// Reads without a file and without falling back to defaults, so the message stays visible. Errors
// of the parser and of the reader come back the same way.
Result<Settings> read_text(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return err(v.error());
  return settings_from_json(*v);
}

}  // namespace

// The expected compact text is made with ordered_json because it keeps the order of the keys; a
// plain nlohmann::json would sort them by name.
TEST(Settings, DefaultsAreWrittenByteExact) {
  TempHome home;
  ASSERT_TRUE(settings::save(Settings::defaults()).ok());
  EXPECT_EQ(read_file(settings::settings_path()), kDefaultFile);
  EXPECT_EQ(settings::settings_path(), home.data_dir() / "settings.json");
  // The compact form of get_settings: the same keys and values with no whitespace.
  EXPECT_EQ(json::write_compact(settings_to_json(Settings::defaults())),
            nlohmann::ordered_json::parse(kDefaultFile).dump());
}

// The values sit at the edges of their forms: the largest 64-bit number, which a double would
// round, a 0.8 that must not turn into 0.800000011920929, and a prompt with a quote, a backslash,
// a line break, a tab and a control byte.
TEST(Settings, ChangedValuesRoundTripByteExact) {
  TempHome home;
  Settings s;
  s.language = "de";
  s.hotkey_mode = HotkeyMode::Toggle;
  s.enhancement_mode = EnhancementMode::Punctuation;
  s.enhancement_prompt =
      "Say \"hi\"\\\n\ttab \x01 Gr\xC3\xBC\xC3\x9F"
      "e";
  s.theme = ThemeMode::Light;
  s.idle_unload_secs = 18446744073709551615u;
  s.tts_speed = 0.8f;
  s.onboarding_complete = true;
  s.onboarding_step = "permissions";
  ASSERT_TRUE(settings::save(s).ok());
  std::string text = read_file(settings::settings_path());
  EXPECT_NE(text.find("\n  \"hotkeyMode\": \"toggle\",\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "\n  \"enhancementPrompt\": \"Say \\\"hi\\\"\\\\\\n\\ttab \\u0001 Gr\xC3\xBC\xC3\x9F"
          "e\",\n"),
      std::string::npos);
  EXPECT_NE(text.find("\n  \"idleUnloadSecs\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"ttsSpeed\": 0.8,\n"), std::string::npos);
  // The 22 keys and two braces take a line each, and the line break inside the prompt is escaped,
  // so it adds none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);  // 24 lines
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(settings::load(), s);
}

// Values present are read before missing keys are looked for, so {"enhancementMode": "Full"}
// reports the unknown variant and not the missing activeModelId. A repeated key is reported ahead
// of its second value, which is why "Full" gives the duplicate message there. Of several missing
// keys, the first in file order is named.
TEST(Settings, WrongInputsFailWithTheReadersMessage) {
  // The text has no braces, so cases can append more keys to it or cut keys from its front.
  const std::string r = kRequired;
  struct Case {
    std::string text;
    // Arrays have messages of their own: five values are too few because eight are required, and
    // 23 are one more than there are fields. A wrong value before the gap is reported first, as in
    // ["a", "b", "Hold"].
    std::string message;
  } cases[] = {
      {"{}", "missing field `activeModelId`"},
      {R"({"activeModelId": "x"})", "missing field `language`"},
      {"{" + r.substr(r.find("\"hotkeyMode\"")) + "}", "missing field `activeModelId`"},
      {R"({"hotkeyMode": "Hold", )" + r.substr(r.find("\"hotkey\"")) +
           R"(, "activeModelId": "a", "language": "b"})",
       "unknown variant `Hold`, expected `hold` or `toggle`"},
      {"{" + r + R"(, "enhancementMode": "Full"})", "duplicate field `enhancementMode`"},
      {R"({"enhancementMode": "Full"})",
       "unknown variant `Full`, expected one of `off`, `punctuation`, `full`"},
      {R"({"theme": "Dark"})", "unknown variant `Dark`, expected one of `system`, `dark`, `light`"},
      {R"({"theme": {"dark": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"theme": {"dark": null, "light": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"language": null})", "invalid type: null, expected a string"},
      {R"({"autoStart": "false"})", "invalid type: string \"false\", expected a boolean"},
      {"{" + r + R"(, "ttsSpeed": "1"})", "invalid type: string \"1\", expected f32"},
      {"{" + r + R"(, "idleUnloadSecs": 60.0})",
       "invalid type: floating point `60.0`, expected u64"},
      {"{" + r + R"(, "idleUnloadSecs": 6e1})",
       "invalid type: floating point `60.0`, expected u64"},
      {"{" + r + R"(, "idleUnloadSecs": -1})", "invalid value: integer `-1`, expected u64"},
      {"{" + r + R"(, "ttsEnabled": null})", "invalid type: null, expected a boolean"},
      {R"(["a", "b", "hold", "h", "off"])",
       "invalid length 5, expected struct Settings with 22 elements"},
      {R"(["a", "b", "hold", "h", "off", "p", false, "system", 60, "t", "v", 1.0, "k", true, "l", "c", true,
          "m", "", "", false, "", "extra"])",
       "invalid length 23, expected fewer elements in array"},
      {R"(["a", "b", "Hold"])", "unknown variant `Hold`, expected `hold` or `toggle`"},
      {"\"text\"", "invalid type: string \"text\", expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings"},
      {"42", "invalid type: integer `42`, expected struct Settings"},
  };
  for (const auto& c : cases) {
    auto s = read_text(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.message) << c.text;

    // The same input in settings.json gives the defaults, and the file is kept aside.
    TempHome home;
    write_file(settings::settings_path(), c.text);
    EXPECT_EQ(settings::load(), Settings::defaults()) << c.text;
    // The file is moved, not copied, and load writes no new one in its place.
    EXPECT_FALSE(fs::exists(settings::settings_path()));
    EXPECT_EQ(read_file(home.data_dir() / "settings.json.corrupt"), c.text);
  }
}

// An argument that is already an nlohmann tree goes through the same reader as the file and so
// gets the same message.
TEST(Settings, ArgumentWithoutLanguageNamesTheMissingKey) {
  auto arg = nlohmann::json::parse(R"({"activeModelId":"x","hotkeyMode":"hold"})");
  auto s = settings_from_json(json::from_nlohmann(arg));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "missing field `language`");
}

TEST(Settings, LenientPartsOfReading) {
  // Only the required keys: the other fourteen take their defaults.
  auto only_required = read_text("{" + std::string(kRequired) + "}");
  ASSERT_TRUE(only_required.ok()) << only_required.error();
  // A default-built Settings already holds the defaults, so just the eight given values are set,
  // and the comparison covers the other fourteen as well.
  Settings expected;
  expected.active_model_id = "whisper-base";
  expected.language = "de";
  expected.hotkey_mode = HotkeyMode::Toggle;
  expected.hotkey = "F5";
  expected.enhancement_mode = EnhancementMode::Full;
  expected.enhancement_prompt = "p";
  expected.auto_start = true;
  expected.theme = ThemeMode::Dark;
  EXPECT_EQ(*only_required, expected);

  // The same eight as an array.
  auto array = read_text(R"(["whisper-base", "de", "toggle", "F5", "full", "p", true, "dark"])");
  ASSERT_TRUE(array.ok()) << array.error();
  // Array values count by position. The list may stop after the eighth, since the fields after it
  // have defaults.
  EXPECT_EQ(*array, expected);

  // Integer speed, zero idle time, an enumeration written as {"name": null}, an unknown key.
  auto mixed =
      read_text("{" + std::string(kRequired) +
                R"(, "ttsSpeed": 1, "idleUnloadSecs": 0, "theme2": 5, "onboardingStep": "x"})");
  // The key "theme2" is ignored and not taken for "theme", as keys have to match in full.
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  // A whole number is accepted for the float field, whereas idleUnloadSecs refuses 60.0.
  EXPECT_EQ(mixed->tts_speed, 1.0f);
  // Zero is a value in its own right and is not replaced by the default of 60.
  EXPECT_EQ(mixed->idle_unload_secs, 0u);
  auto object_enum =
      read_text(R"(["a", "b", {"toggle": null}, "h", "off", "p", false, {"dark": null}])");
  ASSERT_TRUE(object_enum.ok()) << object_enum.error();
  EXPECT_EQ(object_enum->hotkey_mode, HotkeyMode::Toggle);
  EXPECT_EQ(object_enum->theme, ThemeMode::Dark);
}

// An incomplete file is not a damaged one: load fills the gaps with defaults and passes over
// unknown keys. The next save writes all 22 keys, hence 23 line breaks again, and the unknown key
// is gone from the file.
TEST(Settings, FileWithRequiredKeysAndExtrasIsCompletedOnSave) {
  TempHome home;
  write_file(settings::settings_path(),
             "\t{" + std::string(kRequired) + R"(, "unknownKey": [1, {"deep": true}]} )" + "\r\n ");
  Settings s = settings::load();
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.tts_voice, "af_heart");
  ASSERT_TRUE(settings::save(s).ok());
  std::string text = read_file(settings::settings_path());
  EXPECT_EQ(text.find("unknownKey"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.corrupt"));
}

TEST(Settings, DamagedFilesAreKeptAsideWithAWarning) {
  // Here null is valid JSON but no settings object, and the complete default file followed by "x"
  // shows that text after the object is refused as well.
  const std::string damaged[] = {
      "",
      "   \n",
      "null",
      std::string(kDefaultFile) + "\nx",
      std::string(kDefaultFile).substr(0, 300),  // a torn write
      "{\"activeModelId\": \"caf\xE9\"}",        // Latin-1, not UTF-8
  };
  for (const auto& text : damaged) {
    TempHome home;
    // The log has to be set up in this case's home before load runs, because the warning is
    // written during load and read back right after it.
    log::init(home.log_dir());
    write_file(settings::settings_path(), text);
    EXPECT_EQ(settings::load(), Settings::defaults());
    EXPECT_EQ(read_file(home.data_dir() / "settings.json.corrupt"), text);
    std::string log = wendro::testing::log_text();
    EXPECT_NE(log.find("[wendro_lib::settings][WARN] "), std::string::npos) << log;
    EXPECT_NE(log.find("settings.json.corrupt"), std::string::npos) << log;

    // The next save starts a fresh file and leaves the copy alone.
    ASSERT_TRUE(settings::save(Settings::defaults()).ok());
    EXPECT_EQ(read_file(home.data_dir() / "settings.json.corrupt"), text);
  }
}

// The second damaged file gets the suffix .1, since the first name is taken; a copy that is
// already there is not written over. Each load moves its file away, so the next write starts
// without one.
TEST(Settings, EarlierCopiesAreNotReplaced) {
  TempHome home;
  write_file(settings::settings_path(), "first");
  settings::load();
  write_file(settings::settings_path(), "second");
  settings::load();
  EXPECT_EQ(read_file(home.data_dir() / "settings.json.corrupt"), "first");
  EXPECT_EQ(read_file(home.data_dir() / "settings.json.corrupt.1"), "second");
}

TEST(Settings, MissingFileAndDirectoryAreNotCreatedByReading) {
  TempHome home;
  EXPECT_EQ(settings::load(), Settings::defaults());
  EXPECT_FALSE(fs::exists(home.data_dir()));
  // Writing creates the directory with every missing parent.
  ASSERT_TRUE(settings::save(Settings::defaults()).ok());
  EXPECT_TRUE(fs::is_regular_file(home.data_dir() / "settings.json"));
}

// A directory is no damaged text, so load returns the defaults and leaves it where it is. Saving
// cannot put a file in its place and has to report that, after cleaning up what it had written so
// far.
TEST(Settings, DirectoryAtThePath) {
  TempHome home;
  fs::create_directories(settings::settings_path());
  EXPECT_EQ(settings::load(), Settings::defaults());
  EXPECT_TRUE(fs::is_directory(settings::settings_path()));  // not moved aside
  auto st = settings::save(Settings::defaults());
  ASSERT_FALSE(st.ok());
  // On Linux, 21 is the number of EISDIR.
  EXPECT_EQ(st.error(), "Is a directory (os error 21)");
  for (const auto& e : fs::directory_iterator(home.data_dir()))  // no temporary file left
    EXPECT_EQ(e.path().filename(), "settings.json");
}

// Any number reads as ttsSpeed, so one odd value never costs the other settings; one a 32-bit
// float cannot hold finitely goes back to the file as the default, so the file reads again.
TEST(Settings, AnySpeedReadsAndTheFileAlwaysReadsAgain) {
  // The member read is what load returns, and written is what the next save puts in the file.
  // 1e-50 is too small for a float and becomes 0. 1e39 is too large and becomes infinity, which
  // JSON cannot express, so 1.0 is written instead.
  const struct {
    const char* text;
    float read;
    const char* written;
  } cases[] = {
      {"0", 0.0f, "0.0"},
      {"-1", -1.0f, "-1.0"},
      {"1e-50", 0.0f, "0.0"},
      {"1e39", std::numeric_limits<float>::infinity(), "1.0"},
      {"2.5", 2.5f, "2.5"},
  };
  for (const auto& c : cases) {
    // Adds the speed text to the failures in this pass, which otherwise would not say which case
    // they belong to.
    SCOPED_TRACE(c.text);
    TempHome home;
    write_file(settings::settings_path(),
               std::string("{") + kRequired + R"(, "ttsSpeed": )" + c.text + "}");
    Settings s = settings::load();
    EXPECT_EQ(s.tts_speed, c.read);
    EXPECT_EQ(s.language, "de");
    EXPECT_EQ(s.theme, ThemeMode::Dark);
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.corrupt"));

    ASSERT_TRUE(settings::save(s).ok());
    const std::string text = read_file(settings::settings_path());
    EXPECT_NE(text.find(std::string("\n  \"ttsSpeed\": ") + c.written + ",\n"), std::string::npos)
        << text;
    Settings again = settings::load();
    EXPECT_EQ(again.language, "de");
    // The second load is the point of the test: had the save written a speed that cannot be read,
    // this copy would now exist and the language would be back at its default.
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.corrupt"));
  }
  for (float speed : {std::nanf(""), -std::numeric_limits<float>::infinity()}) {
    TempHome home;
    Settings s;
    s.tts_speed = speed;
    s.language = "fr";
    ASSERT_TRUE(settings::save(s).ok());
    // NaN is not equal even to itself, so s cannot be compared with what was loaded. The
    // comparison uses storable(s), the form that survives the file, with the speed set to 1.0.
    EXPECT_EQ(settings::load(), storable(s));
    EXPECT_EQ(settings::load().tts_speed, 1.0f);
  }
}

// A write never follows a link out of the data folder (as root, a link to /etc/passwd would wipe
// it): the link is replaced by the file and what it pointed to is left as it was.
TEST(Settings, ALinkOutOfTheDataFolderIsReplacedNotWrittenThrough) {
  TempHome home;
  fs::path real = home.root() / "dotfiles" / "wendro-settings.json";
  write_file(real, kDefaultFile);
  fs::create_directories(home.data_dir());
  fs::create_symlink(real, settings::settings_path());
  Settings s;
  s.language = "nl";
  // Opening the path for writing would follow the link and change the file behind it. Renaming a
  // finished file onto the path replaces the link itself.
  ASSERT_TRUE(settings::save(s).ok());
  EXPECT_FALSE(fs::is_symlink(settings::settings_path()));
  EXPECT_EQ(read_file(real), kDefaultFile);
  EXPECT_EQ(settings::load().language, "nl");
}

// The sources are tried in order: an absolute XDG_DATA_HOME, then .local/share under HOME, then
// the user database. Changes made with home.set stay in force, so each step builds on the one
// before.
TEST(Settings, DataDirectoryLookup) {
  TempHome home;
  EXPECT_EQ(store::app_data_dir(), home.data_dir());
  home.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(store::app_data_dir(), home.root() / ".local" / "share" / "com.wendro.app");
  home.set("XDG_DATA_HOME", fs::path("relative/dir"));  // not absolute: ignored
  EXPECT_EQ(store::app_data_dir(), home.root() / ".local" / "share" / "com.wendro.app");
  // XDG_DATA_HOME still holds the relative path, so neither variable can be used now.
  home.set("HOME", fs::path(""));  // empty HOME: the user database
  // The folder found this way depends on the account running the test, so just the success is
  // checked.
  EXPECT_TRUE(store::try_app_data_dir().ok());
}

// Both functions stop at the ends of the unsigned range. With wrapping, UINT64_MAX - 2 plus 5
// would give 2, and 10 minus 20 a huge idle time. The sum can really get that large, since
// idleUnloadSecs accepts the full 64-bit range. The later time goes first in elapsed_secs.
TEST(Settings, IdleArithmeticSaturates) {
  EXPECT_EQ(saturating_add(UINT64_MAX - 2, 5), UINT64_MAX);
  EXPECT_EQ(saturating_add(60, 5), 65u);
  EXPECT_EQ(elapsed_secs(10, 20), 0u);
  EXPECT_EQ(elapsed_secs(20, 10), 10u);
}

// The real program, started headless on a temporary data directory and driven over WebSockets:
// settings read and written through the pages' commands, and the windows start-up shows with and
// without finished onboarding.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tests/ws_client.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"
#include "src/tests/headless_program.h"
#include "src/tests/program_control.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::WsClient;

namespace {

// The program with its pages and control channel reached over WebSockets.
class HeadlessApp {
 public:
  explicit HeadlessApp(std::vector<std::string> env = {}, bool read_output = true) {
    started_ = program_.start(std::move(env), std::chrono::seconds(60), read_output);
  }
  bool ready() const { return started_; }
  std::vector<std::string> output() const { return program_.lines(); }
  pid_t pid() const { return program_.pid(); }
  void stop() { program_.stop(); }

  // Connects as the page of `label` and reads its greeting.
  std::unique_ptr<WsClient> page(const std::string& label) {
    // A window made while the program runs is announced on its standard output, which the log's
    // writer passes on a moment after the window exists.
    for (int i = 0; i < 300 && program_.window_url(label).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto c = std::make_unique<WsClient>();
    if (!c->connect(program_.port(), program_.socket_path(label), program_.origin())) return nullptr;
    if (!c->read_json()) return nullptr;
    return c;
  }

  // Runs a control verb: its result, or the whole answer when it failed.
  Json control(const std::string& verb, Json args = Json::object()) {
    return control_.call(verb, std::move(args));
  }

 private:
  wendro::testing::HeadlessProgram program_;
  bool started_ = false;
  wendro::testing::ProgramControl control_{program_};
};

}  // namespace

TEST(Headless, FirstLaunchShowsTheSettingsWindowOnlyAndSettingsRoundTrip) {
  TempHome home;
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());

  auto settings_window = app.control("window", {{"label", "settings"}});
  EXPECT_EQ(settings_window["visible"], true) << settings_window.dump();
  EXPECT_EQ(settings_window["centerCount"], 1);
  auto overlay = app.control("window", {{"label", "overlay"}});
  EXPECT_EQ(overlay["visible"], false);
  EXPECT_EQ(overlay["ignoreCursorEvents"], true);
  EXPECT_EQ(overlay["position"], (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(app.control("shortcuts"), Json::array());
  EXPECT_TRUE(fs::exists(home.data_dir() / "modes.json"));

  auto page = app.page("settings");
  ASSERT_TRUE(page);
  // The settings reach the page byte for byte as the writer produced them.
  page->send_text(R"({"id":1,"cmd":"get_settings","args":{}})");
  auto first = page->read();
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, ::testing::StartsWith(R"({"id":1,"result":{"activeModelId":"parakeet-tdt-0.6b-v3",)"));
  EXPECT_THAT(*first, ::testing::HasSubstr(R"("ttsSpeed":1.0,)"));
  Json settings = Json::parse(*first)["result"];

  settings["language"] = "de";
  settings["hotkey"] = "Alt+K";
  auto updated = page->call("update_settings", {{"settings", settings}});
  ASSERT_TRUE(updated.contains("result")) << updated.dump();
  std::string file = read_file(home.data_dir() / "settings.json");
  EXPECT_THAT(file, ::testing::HasSubstr("\n  \"language\": \"de\",\n"));
  EXPECT_THAT(file, ::testing::HasSubstr("\n  \"hotkey\": \"Alt+K\",\n"));
  EXPECT_EQ(page->call("get_settings")["result"]["language"], "de");

  // A refused update changes neither the file nor the settings in memory.
  Json broken = settings;
  broken.erase("language");
  broken["hotkey"] = "Alt+Q";
  auto refused = page->call("update_settings", {{"settings", broken}});
  EXPECT_EQ(refused["error"],
            "invalid args `settings` for command `update_settings`: missing field `language`");
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"), file);
  EXPECT_EQ(page->call("get_settings")["result"]["hotkey"], "Alt+K");

  // Settings changed through the pages survive a restart.
  app.stop();
  HeadlessApp again;
  ASSERT_TRUE(again.ready());
  auto page2 = again.page("settings");
  ASSERT_TRUE(page2);
  EXPECT_EQ(page2->call("get_settings")["result"]["language"], "de");
}

TEST(Headless, AfterOnboardingTheOverlayIsShownAndTheShortcutsAreRegistered) {
  TempHome home;
  wendro::Settings s;
  s.onboarding_complete = true;
  ASSERT_TRUE(wendro::settings::save(s));
  HeadlessApp app({"WENDRO_FAKE_MONITORS=[{\"width\":2560,\"height\":1440,\"primary\":true}]"});
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());

  auto overlay = app.control("window", {{"label", "overlay"}});
  EXPECT_EQ(overlay["visible"], true) << overlay.dump();
  EXPECT_EQ(overlay["innerSize"], (Json{{"width", 2560}, {"height", 1440}}));
  EXPECT_EQ(overlay["nativeLevel"], 1000);
  EXPECT_EQ(overlay["nativeCollectionBehavior"], 137);
  EXPECT_EQ(app.control("window", {{"label", "settings"}})["visible"], false);
  auto shortcuts = app.control("shortcuts");
  EXPECT_THAT(shortcuts.dump(), ::testing::HasSubstr("\"Alt+Super+Space\""));

  // Closing the settings window hides it; a re-open brings it back.
  app.control("close_window", {{"label", "settings"}});
  auto closed = app.control("window", {{"label", "settings"}});
  EXPECT_EQ(closed["visible"], false);
  EXPECT_FALSE(closed.contains("error")) << closed.dump();
  app.control("reopen");
  EXPECT_EQ(app.control("window", {{"label", "settings"}})["visible"], true);
}

// The fixture voice model installed with the generator's --data-dir, as the README says: the page
// asks for speech and the fake output's buffers are read on the control channel.
TEST(Headless, ReadsAloudWithTheFixtureVoiceModel) {
  TempHome home;
  const std::string gen = std::string(WENDRO_PYTHON) + " " + WENDRO_SOURCE_DIR +
                          "/tools/gen_kokoro_fixtures.py --data-dir " +
                          home.data_dir().string() + " > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());
  auto page = app.page("settings");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->call("check_tts_ready")["result"], true);
  EXPECT_EQ(page->call("get_tts_voices")["result"].size(), 6u);

  // Resolves once the audio has played (in real time on the fake output).
  auto spoken = page->call("speak_text", {{"text", "Hello there. Goodbye."}});
  EXPECT_TRUE(spoken.contains("result")) << spoken.dump();
  EXPECT_EQ(page->call("is_speaking")["result"], false);
  auto buffers = app.control("audio_buffers");
  ASSERT_TRUE(buffers.is_array()) << buffers.dump();
  ASSERT_EQ(buffers.size(), 3u) << buffers.dump();  // sentence, pause, sentence
  EXPECT_EQ(buffers[0]["sampleRate"], 24000);
  EXPECT_EQ(buffers[1]["sampleCount"], 3600);
  EXPECT_GE(buffers[2]["startsAtMs"].get<double>(), buffers[1]["endsAtMs"].get<double>());
  EXPECT_TRUE(buffers[2]["stoppedAtMs"].is_null());
}

// Polls `verb` until `done` holds for its result (for a minute at most, a bound against a hang);
// the last result either way.
template <typename F>
Json control_until(HeadlessApp& app, const std::string& verb, Json args, F done) {
  Json r;
  for (int i = 0; i < 6000; ++i) {
    r = app.control(verb, args);
    if (done(r)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return r;
}

TEST(Headless, TypedTriggersExpandInTheEditorAndTheFormPastesWhereTheUserWas) {
  TempHome home;
  wendro::Settings s;
  s.onboarding_complete = true;
  s.active_mode_id = "builtin-code";
  ASSERT_TRUE(wendro::settings::save(s));
  ASSERT_TRUE(wendro::snippets::add("sig", "Signature", "Best regards, {date}"));
  ASSERT_TRUE(wendro::snippets::add("meet", "Meeting", "See you {day}."));
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());

  // The expander's tap starts on a thread of its own after start-up.
  EXPECT_EQ(control_until(app, "keyboard_taps", Json::object(), [](const Json& n) { return n == 1; }),
            1);

  // The README's example.
  app.control("set_frontmost", {{"bundleId", "com.example.editor"}, {"name", "Editor"}, {"pid", 42}});
  app.control("set_document_owner", {{"pid", 42}});
  app.control("set_document", {{"text", "Dear Ann,\n"}});
  app.control("set_time", {{"unixMs", 1740863130000}});
  app.control("set_clipboard", {{"text", "user's clipboard"}});
  EXPECT_EQ(app.control("type_text", {{"text", "/sig "}}), Json(nullptr));
  auto doc = control_until(app, "document", Json::object(), [](const Json& d) {
    return d.value("text", "") == "Dear Ann,\nBest regards, 2025-03-01";
  });
  EXPECT_EQ(doc["text"], "Dear Ann,\nBest regards, 2025-03-01") << doc.dump();
  EXPECT_EQ(control_until(app, "clipboard", Json::object(),
                          [](const Json& c) { return c == "user's clipboard"; }),
            "user's clipboard");

  // A form: the trigger goes, the form window comes; its page submits while Wendro is in front.
  // Keys typed in the last 100 ms of an expansion are not recorded: let it end first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  app.control("type_text", {{"text", " /meet "}});
  auto form = control_until(app, "window", {{"label", "snippet-form"}},
                            [](const Json& w) { return !w.contains("error"); });
  ASSERT_FALSE(form.contains("error")) << form.dump();
  EXPECT_EQ(form["innerSize"], (Json{{"width", 400}, {"height", 284}}));  // one field
  app.control("set_frontmost", {{"bundleId", "com.wendro.app"}, {"name", "Wendro"}, {"pid", 7}});
  auto page = app.page("snippet-form");
  ASSERT_TRUE(page);
  page->send({{"id", 1}, {"cmd", "get_snippet_form_data"}, {"args", Json::object()}});
  auto data = page->read_json();
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["result"]["fields"], Json::array({"day"})) << data->dump();
  page->send({{"id", 2}, {"cmd", "submit_snippet_form"}, {"args", {{"values", {{"day", "Friday"}}}}}});
  auto answer = page->read_json();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], Json(nullptr)) << answer->dump();
  doc = control_until(app, "document", Json::object(), [](const Json& d) {
    return d.value("text", "").ends_with("See you Friday.");
  });
  EXPECT_EQ(doc["text"], "Dear Ann,\nBest regards, 2025-03-01 See you Friday.") << doc.dump();
  EXPECT_EQ(app.control("activations"), Json::array({42}));
}

// The log wrote each line to standard output under its lock: once about 64 KiB waited in a pipe
// that nobody read, the main loop stopped in the log and the bridge answered nothing more. Here the
// output is never read after start-up, and each call logs a line (history.json is a folder, which
// every read reports) until far more than the pipe and the log's own queue hold.
TEST(Headless, AnUnreadStandardOutputNeverStopsTheProgram) {
  TempHome home;
  fs::create_directories(home.data_dir() / "history.json");
  HeadlessApp app({}, /*read_output=*/false);
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());
  auto page = app.page("settings");
  ASSERT_TRUE(page);
  for (int i = 0; i < 8000; ++i) {
    auto answer = page->call("get_history");
    ASSERT_EQ(answer["result"], Json::array()) << "call " << i << ": " << answer.dump();
  }
  EXPECT_EQ(app.control("window", {{"label", "settings"}})["visible"], true);
}

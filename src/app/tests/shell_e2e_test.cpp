// The real program, started headless on a temporary data directory and driven over its
// WebSockets: events reach every window that listens, and the bridge's refusals (a wrong token, a
// foreign Origin, another Host, a call the window is not granted) each leave everything as it was.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/tests/ws_client.h"
#include "src/tests/headless_program.h"
#include "src/tests/test_support.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::WsClient;

// A file that cannot be opened gives nullopt, not an empty string, so a file that appears or
// vanishes between two calls compares as a change. Binary mode keeps the bytes as they are on
// disk.
std::optional<std::string> file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.start()) << "the program did not announce itself"; }

  // The greeting is read here because it would otherwise stay queued in front of the first event
  // or answer a test waits for. A failed ASSERT leaves only this helper, and the calling test
  // carries on.
  void open_page(WsClient& c, const std::string& label) {
    ASSERT_TRUE(c.connect(program.port(), program.socket_path(label), program.origin())) << label;
    auto hello = c.read_json();
    ASSERT_TRUE(hello);
    ASSERT_EQ((*hello)["window"], label);
  }
  // Connects on the first verb and keeps that connection for the rest of the test, with ids
  // counting up from 1. The checks are EXPECTs because ASSERT cannot be used in a function that
  // returns a value; without an answer the caller gets a null Json.
  Json control(const std::string& verb, Json args = Json::object()) {
    if (!control_open_) {
      EXPECT_TRUE(control_client.connect(program.port(), program.control_path(), ""));
      control_open_ = true;
    }
    control_client.send({{"id", ++control_id_}, {"verb", verb}, {"args", std::move(args)}});
    auto r = control_client.read_json();
    EXPECT_TRUE(r && r->contains("result")) << verb << ": " << (r ? r->dump() : "no answer");
    return r ? (*r)["result"] : Json();
  }

  // Declared before program, so the directory is set up before the program object exists and is
  // removed only after that object is destroyed.
  testing::TempHome home;
  testing::HeadlessProgram program;
  WsClient control_client;
  bool control_open_ = false;
  int control_id_ = 0;
};

TEST_F(ShellEndToEnd, AnnouncesTheWindowsWithTheirTokensAndTheControlChannel) {
  for (const char* label : {"settings", "overlay"}) {
    std::string url = program.window_url(label);
    // rfind with position 0 can match only at the start, so a result of 0 means the URL begins
    // with this prefix. The slash after the port keeps port 80 from matching 8080.
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(program.port()) + "/", 0), 0u) << url;
    EXPECT_NE(url.find("token="), std::string::npos) << url;
  }
  EXPECT_NE(program.window_url("settings"), program.window_url("overlay"));
  auto page = testing::http_get(program.port(),
                                program.window_url("settings").substr(program.origin().size()));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Wendro</title>"), std::string::npos);
  EXPECT_NE(page.csp.find("default-src 'self'"), std::string::npos);
}

TEST_F(ShellEndToEnd, ABroadcastEventReachesTheWindows) {
  WsClient settings, overlay;
  open_page(settings, "settings");
  open_page(overlay, "overlay");
  // Both pages must be listening before the mode changes, or the event could be sent while one of
  // them is not yet registered.
  for (WsClient* page : {&settings, &overlay})
    ASSERT_TRUE(page->call("plugin:event|listen", Json{{"event", "mode-changed"}})["result"]
                    .is_number());

  // Choosing a mode in the settings window tells every window.
  auto r = settings.call("set_active_mode_cmd", Json{{"id", "builtin-email"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  // The settings window made the change itself and is still expected to get the event, so a
  // broadcast does not leave out its cause.
  for (WsClient* page : {&overlay, &settings}) {
    auto event = page->read_json();
    ASSERT_TRUE(event) << "no event";
    EXPECT_EQ((*event)["event"], "mode-changed");
    EXPECT_EQ((*event)["payload"]["id"], "builtin-email");
    EXPECT_EQ((*event)["payload"].size(), 3u) << event->dump();
  }
  // One page's own event reaches the other.
  ASSERT_TRUE(overlay.call("plugin:event|emit", Json{{"event", "mode-changed"}, {"payload", "x"}})
                  .contains("result"));
  // Compared as raw text, which fixes the key order and rules out extra members. It is the next
  // message only because the loop above has already taken the first event from this page.
  EXPECT_EQ(settings.read(), R"({"event":"mode-changed","payload":"x"})");
}

// Takes a snapshot of the settings file, the live settings, the windows and launch at login, makes
// calls that must be refused, and compares all four again. The last step sends the same update
// over the accepted page, which shows that the request itself works and that only the refusals
// kept it from taking effect.
TEST_F(ShellEndToEnd, RefusalsLeaveNothingChanged) {
  WsClient settings;
  open_page(settings, "settings");
  Json update = settings.call("get_settings")["result"];
  ASSERT_TRUE(update.is_object()) << update.dump();

  const fs::path settings_file = home.data_dir() / "settings.json";
  auto before_file = file_text(settings_file);
  Json before_settings = settings.call("get_settings")["result"];
  Json before_windows = control("windows");
  Json before_login = control("launch_at_login");

  // What a refused caller would have sent: a changed setting that turns launch at login on.
  update["autoStart"] = true;
  // A second difference that is easy to read back: the accepted update at the end is recognised by
  // this value.
  update["language"] = "de";
  const Json change = {{"id", 1}, {"cmd", "update_settings"}, {"args", {{"settings", update}}}};
  const std::string path = program.socket_path("settings");
  const std::string wrong_token = "/ws?token=00000000000000000000000000000000";

  struct Attempt {
    const char* what;
    std::string target, origin, host;
  };
  // Each row differs from the connection open_page makes in a single respect, so a refusal can be
  // put down to that one check. The localhost row uses a name for the same machine and the right
  // port, and must still be refused.
  const Attempt attempts[] = {
      {"wrong token", wrong_token, program.origin(), ""},
      {"no token", "/ws", program.origin(), ""},
      {"foreign Origin", path, "http://evil.example", ""},
      {"Origin of another port", path, "http://127.0.0.1:1", ""},
      {"no Origin", path, "", ""},
      {"other Host", path, program.origin(), "attacker.example:" + std::to_string(program.port())},
      {"localhost Host", path, program.origin(), "localhost:" + std::to_string(program.port())},
  };
  for (const auto& a : attempts) {
    WsClient intruder;
    bool connected = intruder.connect(program.port(), a.target, a.origin, a.host);
    // EXPECT lets the remaining rows run after a failure. If a connection does get through, the
    // change is sent over it, so the comparisons below also show whether it did harm.
    EXPECT_FALSE(connected) << a.what;
    EXPECT_EQ(intruder.refusal, 403) << a.what;
    if (connected) intruder.send(change);
  }
  // Plain HTTP with a wrong token is refused too.
  EXPECT_EQ(testing::http_get(program.port(), "/index.html?token=00").status, 403);

  // The settings page itself asks for what its window is not granted.
  struct Service {
    const char* cmd;
    Json args;
  };
  // These calls come over an accepted connection with a valid token, so what refuses them is the
  // window's own grants. Two of them aim at the overlay, a window other than the caller's.
  const Service services[] = {
      {"plugin:autostart|enable", Json::object()},
      {"plugin:window|set_size",
       Json{{"label", "overlay"}, {"value", {{"Physical", {{"width", 10}, {"height", 10}}}}}}},
      {"plugin:window|set_ignore_cursor_events", Json{{"label", "overlay"}, {"value", false}}},
      {"plugin:log|log", Json{{"message", "x"}}},
  };
  for (const auto& s : services) {
    auto answer = settings.call(s.cmd, s.args);
    // This has to be an ASSERT: the next statement reads the error as a string, which throws when
    // the member is absent.
    ASSERT_TRUE(answer.contains("error")) << s.cmd << ": " << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("not allowed"), std::string::npos)
        << answer.dump();
  }

  // Checks the stored copy, while the next line checks the one the program answers from. A file
  // that existed neither before nor after also compares equal.
  EXPECT_EQ(file_text(settings_file), before_file);
  EXPECT_EQ(settings.call("get_settings")["result"], before_settings);
  EXPECT_EQ(control("windows"), before_windows);
  EXPECT_EQ(control("launch_at_login"), before_login);

  // The refused attempts did not displace the real page, whose calls still change things.
  auto done = settings.call("update_settings", Json{{"settings", update}});
  ASSERT_TRUE(done.contains("result")) << done.dump();
  EXPECT_EQ(settings.call("get_settings")["result"]["language"], "de");
  // Shows that an accepted update does reach this file, so the equality checked earlier could have
  // failed.
  EXPECT_NE(file_text(settings_file), before_file);
}

}  // namespace
}  // namespace wendro

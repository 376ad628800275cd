// What the Linux backends tell the core about the desktop, on a real X server with real
// applications: the permissions as the server and the sound server offer them, and the application
// in front under the identifier the built-in modes use for it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio_host.h"
#include "platform/linux/x11_workspace_linux.h"
#include "e2e/desktop/x_session.h"

namespace wendro::desktop_testing {
namespace {

using platform::Permission;

XSession* g_session = nullptr;
std::string g_why;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<XSession>();
    g_why = session_->start();
    if (g_why.empty()) g_session = session_.get();
  }
  void TearDown() override {
    g_session = nullptr;
    session_.reset();
  }

 private:
  std::unique_ptr<XSession> session_;
};

#define REQUIRE_SESSION()                                         \
  do {                                                            \
    if (!g_session) GTEST_SKIP() << "no desktop session: " << g_why; \
  } while (0)

// A bare X server of the test's own, started with `args` on a display number it picks.
class BareServer {
 public:
  std::string start(const fs::path& dir, std::vector<std::string> args) {
    return start_xvfb(xvfb_, args, dir / "bare-xvfb.log", display_);
  }
  const std::string& display() const { return display_; }

 private:
  Child xvfb_;
  std::string display_;
};

// DISPLAY set to another server for the scope.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display) {
    if (const char* d = std::getenv("DISPLAY")) old_ = d;
    ::setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() { ::setenv("DISPLAY", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(LinuxPermissions, AnswerWhatTheServerAndTheSoundServerOffer) {
  REQUIRE_SESSION();
  // The session's server has XTEST and RECORD; PulseAudio has the pipe source as its microphone.
  platform::X11Permissions here(platform::make_audio_host());
  EXPECT_TRUE(here.check(Permission::Accessibility));
  EXPECT_TRUE(here.check(Permission::InputMonitoring));
  EXPECT_TRUE(here.check(Permission::Microphone));
  EXPECT_FALSE(here.has_settings_panes());

  // A server without XTEST and RECORD can neither take synthetic keys nor feed a keyboard tap.
  BareServer bare;
  std::string why = bare.start(g_session->dir(), {"-extension", "XTEST", "-extension", "RECORD"});
  ASSERT_EQ(why, "");
  ScopedDisplay on_bare(bare.display());
  platform::X11Permissions bare_server(nullptr);
  EXPECT_FALSE(bare_server.check(Permission::Accessibility));
  EXPECT_FALSE(bare_server.check(Permission::InputMonitoring));
  EXPECT_FALSE(bare_server.request(Permission::Accessibility));
  EXPECT_FALSE(bare_server.check(Permission::Microphone)) << "no audio host: nothing records";
}

// The application whose window the window manager made active, as the backend reports it.
std::string frontmost_id(platform::X11Workspace& ws) {
  auto app = ws.frontmost();
  return app ? app->bundle_id : std::string();
}

TEST(LinuxFrontmost, ChromiumIsReportedAsTheBuiltInIdentifierAndXtermAsItsClass) {
  REQUIRE_SESSION();
  for (const char* tool : {"xterm", "chromium"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  auto ws = platform::X11Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  auto env = g_session->env();
  fs::create_directories(env["HOME"]);

  Child xterm;
  ASSERT_TRUE(xterm.start({"xterm", "-title", "plain terminal"}, g_session->dir() / "xterm.log", env));
  EXPECT_TRUE(wait_until([&] { return frontmost_id(**ws) == "XTerm"; }, std::chrono::seconds(60)))
      << "in front: " << frontmost_id(**ws);

  Child chromium;
  ASSERT_TRUE(chromium.start({"chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                              "--no-default-browser-check", "--password-store=basic",
                              "--user-data-dir=" + (g_session->dir() / "chromium").string(),
                              "about:blank"},
                             g_session->dir() / "chromium.log", env));
  // Its own profile directory changes Chromium's instance name, not its class.
  EXPECT_TRUE(wait_until([&] { return frontmost_id(**ws) == "com.google.Chrome"; },
                         std::chrono::seconds(60)))
      << "in front: " << frontmost_id(**ws) << "\n"
      << read_file(g_session->dir() / "chromium.log");
  auto front = (*ws)->frontmost();
  ASSERT_TRUE(front);
  EXPECT_GT(front->pid, 0);
  chromium.stop();
  xterm.stop();
}

// The whole program on the desktop, started with a Fn shortcut stored by an earlier version.
TEST(DesktopProgram, AStoredFnShortcutIsRefusedAsAnUnknownKeyAndNoListenerStarts) {
  REQUIRE_SESSION();
  fs::path home = g_session->dir() / "fn-home";
  fs::path data = home / "data" / "com.wendro.app";
  fs::create_directories(data);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::ofstream(data / "settings.json")
      << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"en","hotkeyMode":"hold",)"
      << R"("hotkey":"fn","ttsHotkey":"globe","ttsEnabled":true,"enhancementMode":"off",)"
      << R"("enhancementPrompt":"","autoStart":false,"theme":"system","idleUnloadSecs":0,)"
      << R"("onboardingComplete":true})";
  auto env = g_session->env("fn-home");
  env["WENDRO_PORT"] = "0";
  env["WENDRO_MAX_THREADS"] = "2";
  Child program;
  fs::path out = home / "stdout.log";
  ASSERT_TRUE(program.start({"stdbuf", "-oL", std::string(WENDRO_BINARY_DIR) + "/src/wendro",
                             "--platform", "linux"},
                            out, env));
  auto shows = [&](const std::string& line) {
    return wait_until([&] { return read_file(out).find(line) != std::string::npos; },
                      std::chrono::seconds(30));
  };
  EXPECT_TRUE(shows("Failed to register hotkey on startup: Failed to register shortcut: Couldn't "
                    "parse shortcut \"fn\": unknown key \"fn\""))
      << read_file(out);
  EXPECT_TRUE(shows("Failed to register TTS hotkey 'globe': Couldn't parse shortcut \"globe\": "
                    "unknown key \"globe\""))
      << read_file(out);
  // The text expander's tap starts after the shortcuts: by then a Fn listener would have said so.
  EXPECT_TRUE(shows("Text expander")) << read_file(out);
  EXPECT_EQ(read_file(out).find("fn_key:"), std::string::npos) << read_file(out);
  program.stop();
}

}  // namespace
}  // namespace wendro::desktop_testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new wendro::desktop_testing::SessionEnvironment);
  return RUN_ALL_TESTS();
}

// The control verbs of the fake platform: each drives or reads back the fake it names.
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace wendro::platform {
namespace {

// Runs the verbs of a started FakePlatform by name with JSON arguments and checks what they did to
// the matching fake, or changes a fake directly and reads it back through a verb. The fixture
// builds and starts a new platform with one hidden window for each test, so no state passes
// between tests. Shortcut handlers, the reopen event and window closing are checked only after the
// fake shell's queued work has been run.
class FakePlatformTest : public ::testing::Test {
 protected:
  FakePlatformTest() : platform(config()) { EXPECT_TRUE(platform.start().ok()); }
  // Static because the constructor calls it to initialise platform, before the fixture is fully
  // built.
  static ShellConfig config() {
    ShellConfig c;
    WindowConfig w;
    w.label = "settings";
    w.url = "index.html";
    w.visible = false;
    c.windows.push_back(w);
    return c;
  }
  Result<Json> verb(const std::string& name, Json args = Json::object()) {
    return platform.control()->run(name, args);
  }
  FakePlatform platform;
};

TEST_F(FakePlatformTest, VerbsDriveTheFakes) {
  ASSERT_TRUE(verb("set_frontmost", {{"bundleId", "com.apple.mail"}, {"name", "Mail"}, {"pid", 42}}).ok());
  EXPECT_EQ(platform.workspace().frontmost(), (RunningApp{"com.apple.mail", "Mail", 42}));
  // Without arguments the verb clears the frontmost application, so Mail from the step before must
  // be gone.
  ASSERT_TRUE(verb("set_frontmost").ok());
  EXPECT_FALSE(platform.workspace().frontmost());

  ASSERT_TRUE(verb("set_clipboard", {{"text", "abc"}}).ok());
  EXPECT_EQ(*platform.clipboard().get_text().value(), "abc");
  ASSERT_TRUE(verb("set_clipboard", {{"text", nullptr}}).ok());
  EXPECT_EQ(*verb("clipboard"), nullptr);
  ASSERT_TRUE(verb("fail_clipboard", {{"error", "busy"}}).ok());
  EXPECT_EQ(platform.clipboard().set_text("x").error(), "busy");

  ASSERT_TRUE(platform.keys().send({"V", {"Cmd"}}).ok());
  EXPECT_EQ(*verb("keys_sent"), (Json::array({{{"key", "V"}, {"modifiers", {"Cmd"}}}})));

  ASSERT_TRUE(platform.url_opener().open("https://a.example").ok());
  // Comes after one successful open, so the list read below must still hold that first address and
  // not the failed one.
  ASSERT_TRUE(verb("fail_url_opener", {{"error", "no browser"}}).ok());
  EXPECT_EQ(platform.url_opener().open("https://b.example").error(), "no browser");
  EXPECT_EQ(*verb("urls_opened"), Json::array({"https://a.example"}));

  ASSERT_TRUE(verb("set_permission", {{"name", "microphone"}, {"granted", false}}).ok());
  EXPECT_FALSE(platform.permissions().check(Permission::Microphone));
  EXPECT_FALSE(verb("set_permission", {{"name", "camera2"}, {"granted", true}}).ok());

  ASSERT_TRUE(verb("set_time", {{"unixMs", 1740787200000}}).ok());  // 2025-03-01 00:00 UTC
  ASSERT_TRUE(verb("advance_time", {{"ms", 1500}}).ok());
  // 1740787200000 ms plus 1500 ms is 1740787201500 ms, which gives 1740787201 whole seconds.
  EXPECT_EQ(platform.clock().unix_seconds(), 1740787201);
  ASSERT_TRUE(verb("set_utc_offset", {{"seconds", -3600}}).ok());
  // One hour behind UTC, 00:00:01 on 1 March is 23:00:01 on 28 February, as 2025 has no 29th.
  EXPECT_EQ(platform.clock().local_time(platform.clock().now()).tm_mday, 28);

  ASSERT_TRUE(verb("set_monitors", {{"monitors", {{{"width", 1280}, {"height", 800}},
                                                  {{"width", 2560}, {"height", 1440}, {"x", 1280}, {"scale", 2.0}}}},
                                    {"primary", 1}})
                  .ok());
  // The primary is an index from zero, so 1 picks the second monitor.
  EXPECT_EQ(platform.monitors().primary()->size, (PhysicalSize{2560, 1440}));
  // Index 3 lies outside a list of one monitor, so the verb must fail.
  EXPECT_FALSE(verb("set_monitors", {{"monitors", {{{"width", 1}, {"height", 1}}}}, {"primary", 3}}).ok());
}

TEST_F(FakePlatformTest, ShortcutsWindowsAndTheUsersGestures) {
  std::vector<ShortcutState> edges;
  ASSERT_TRUE(platform.shortcuts().register_shortcut("Alt+Space", [&](ShortcutState s) { edges.push_back(s); }).ok());
  EXPECT_EQ(*verb("shortcuts"), Json::array({"Alt+Space"}));
  ASSERT_TRUE(verb("press_shortcut", {{"shortcut", "Alt+Space"}}).ok());
  ASSERT_TRUE(verb("release_shortcut", {{"shortcut", "Alt+Space"}}).ok());
  EXPECT_FALSE(verb("press_shortcut", {{"shortcut", "Alt+T"}}).ok()) << "not registered";
  platform.fake_shell().run_pending();  // handlers run on the main loop
  EXPECT_EQ(edges, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  ASSERT_TRUE(verb("refuse_shortcut", {{"shortcut", "Alt+T"}}).ok());
  // The refusal was set as "Alt+T" and must also hold for the lower-case spelling.
  EXPECT_FALSE(platform.shortcuts().register_shortcut("alt+t", [](ShortcutState) {}).ok());

  auto windows = verb("windows");
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ((*windows)[0]["label"], "settings");
  EXPECT_EQ((*windows)[0]["visible"], false);

  bool reopened = false;
  platform.shell().set_run_event_handler([&](RunEvent e) { reopened |= e == RunEvent::Reopen; });
  ASSERT_TRUE(verb("reopen").ok());
  ASSERT_TRUE(verb("close_window", {{"label", "settings"}}).ok());
  platform.fake_shell().run_pending();
  EXPECT_TRUE(reopened);
  EXPECT_FALSE(platform.shell().has_window("settings"));
  // Once the window is gone, asking for it by label is an error, not an empty answer.
  EXPECT_FALSE(verb("window", {{"label", "settings"}}).ok());
  EXPECT_FALSE(verb("no_such_verb").ok());
}

}  // namespace
}  // namespace wendro::platform

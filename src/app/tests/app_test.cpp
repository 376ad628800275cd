// Start-up: the setup hook's windows and state for a first launch and after onboarding, the
// settings window that hides instead of closing and comes back on re-open, and the fast exit.
#include "src/app/app.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "src/store/modes.h"
#include "src/models/models.h"
#include "src/store/settings.h"
#include "src/tests/app_fixture.h"
#include "src/tests/store_test_util.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TestApp;

namespace {

void complete_onboarding(std::string active_mode = "builtin-default") {
  Settings s;
  s.onboarding_complete = true;
  s.active_mode_id = std::move(active_mode);
  ASSERT_TRUE(settings::save(s));
}

// Waits until the log file holds `text` (the preload threads log from their own threads); the
// minute is a bound against a hang only.
bool log_shows(const std::string& text, int tries = 6000) {
  for (int i = 0; i < tries; ++i) {
    log::flush();
    if (read_file(log::file_path()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Startup, FirstLaunchShowsOnlyTheSettingsWindowAndPreparesTheOverlay) {
  TestApp t;
  // Two displays; the primary one is the second and sits at an offset.
  t.shell().fake_monitors().set({{"left", {1280, 1024}, {-1280, 0}, 1.0},
                                 {"main", {2880, 1800}, {0, 0}, 2.0}},
                                1);
  t.setup();

  auto settings = t.window("settings");
  EXPECT_TRUE(settings.visible);
  EXPECT_EQ(settings.focus_count, 1u);
  EXPECT_EQ(settings.center_count, 1u);

  auto overlay = t.window("overlay");
  EXPECT_FALSE(overlay.visible);
  EXPECT_EQ(overlay.background_color, (platform::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(overlay.webview_background_color, (platform::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(overlay.shadow);
  EXPECT_TRUE(overlay.ignore_cursor_events);
  EXPECT_EQ(overlay.inner_size, (platform::PhysicalSize{2880, 1800}));
  EXPECT_EQ(overlay.position, (platform::PhysicalPosition{0, 0}));

  // modes.json holds the built-ins; nothing listens to the keyboard.
  EXPECT_TRUE(fs::exists(modes::modes_path()));
  EXPECT_EQ(modes::load().size(), 5u);
  EXPECT_TRUE(t.fakes().shortcuts_.registered().empty());
  EXPECT_FALSE(fs::exists(settings::settings_path()));  // loading writes nothing
  ASSERT_NE(t.app().state(), nullptr);
  EXPECT_TRUE(t.state().vocabulary.empty());
}

// A refused main shortcut would leave a program that answers no key and says nothing: the settings
// window opens and the page can read why.
TEST(Startup, ARefusedMainShortcutOpensTheSettingsWindowWithTheRefusal) {
  TestApp t;
  complete_onboarding();
  t.fakes().shortcuts_.refuse("CommandOrControl+Alt+Space");  // the default, as registered
  t.setup();
  EXPECT_TRUE(t.window("overlay").visible);
  EXPECT_TRUE(t.window("settings").visible);
  EXPECT_EQ(t.window("settings").focus_count, 1u);
  auto why = t.call("get_hotkey_error");
  ASSERT_TRUE(why->ok()) << why->error();
  ASSERT_TRUE(why->result().is_string()) << why->result_text();
  EXPECT_THAT(why->result().get<std::string>(), ::testing::StartsWith("Failed to register shortcut: "));
  // Registered once the user picks another: the page reads no refusal any more.
  ASSERT_TRUE(t.call("update_hotkey", {{"shortcut", "Alt+J"}, {"mode", "hold"}})->ok());
  EXPECT_TRUE(t.call("get_hotkey_error")->result().is_null());
}

TEST(Startup, AfterOnboardingTheOverlayIsShownAndShortcutsRegistered) {
  TestApp t;
  complete_onboarding();
  t.setup();
  EXPECT_TRUE(t.window("overlay").visible);
  EXPECT_FALSE(t.window("settings").visible);
  auto& shortcuts = t.fakes().shortcuts_;
  EXPECT_TRUE(shortcuts.is_registered("CommandOrControl+Alt+Space"));
  EXPECT_TRUE(shortcuts.is_registered("Alt+T"));
  EXPECT_TRUE(shortcuts.is_registered("CommandOrControl+Alt+Shift+Space"));
  // The default active mode enhances, so the language model is asked for; neither model is here.
  // A speech preload of missing files loads nothing and is no failure.
  EXPECT_TRUE(log_shows("Startup preload complete for "));
  EXPECT_TRUE(log_shows("LLM preload failed (not downloaded yet?): "));
}

TEST(Startup, NoLanguageModelPreloadForAModeWithoutEnhancementOrAMissingMode) {
  for (const char* mode : {"builtin-code", "deleted-mode"}) {
    SCOPED_TRACE(mode);
    TestApp t;
    complete_onboarding(mode);
    t.setup();
    ASSERT_TRUE(log_shows("Startup preload complete"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log::flush();
    EXPECT_EQ(read_file(log::file_path()).find("LLM preload"), std::string::npos);
  }
}

TEST(Startup, LaunchAtLoginFollowsAutoStart) {
  for (bool auto_start : {true, false}) {
    TestApp t;
    Settings s;
    s.auto_start = auto_start;
    ASSERT_TRUE(settings::save(s));
    if (!auto_start) {
      ASSERT_TRUE(t.fakes().login_.enable());
    }
    t.fakes().login_.fail_with(std::nullopt);
    t.setup();
    EXPECT_EQ(*t.fakes().login_.is_enabled(), auto_start);
  }
  // A failing launch agent does not stop start-up.
  TestApp t;
  t.fakes().login_.fail_with("no launch agents here");
  t.setup();
  EXPECT_NE(t.app().state(), nullptr);
  EXPECT_TRUE(t.window("settings").visible);
}

namespace {

// The start-up preloads' data (settings, models) in one folder that outlives each start: a
// TestApp of its own keeps only its log and its shell.
class SharedData {
 public:
  SharedData() : dir_(home_.root() / "data") {}
  void use() const { ::setenv("XDG_DATA_HOME", dir_.c_str(), 1); }
  // The model's folder, which names what was on disk when a preload began. Nothing in it loads:
  // a model loaded here would leave engine threads that a forked test child cannot end.
  void install_tdt() const {
    use();
    const fs::path to = models::model_dir(kTdt).value();
    fs::remove_all(to);
    fs::create_directories(to);
    std::ofstream(to / "downloaded-anew") << "x";
  }
  static constexpr const char* kTdt = "parakeet-tdt-0.6b-v3";
  fs::path note() const { return dir_ / "com.wendro.app" / ".speech-preload"; }

 private:
  wendro::testing::TempHome home_;
  fs::path dir_;
};

void complete_onboarding_with(const std::string& model) {
  Settings s;
  s.onboarding_complete = true;
  s.active_model_id = model;
  s.active_mode_id = "builtin-code";  // no language model at start
  ASSERT_TRUE(settings::save(s));
}

}  // namespace

// A preload that ends the process (here it is killed) would end every later start the same way.
// The next starts skip it, say so once, and go on; once the model is downloaded anew it is
// preloaded again.
TEST(Startup, APreloadThatEndedTheProcessIsNotRepeatedAtTheNextStarts) {
  SharedData data;
  data.install_tdt();
  complete_onboarding_with(SharedData::kTdt);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)guarded_preload("speech", SharedData::kTdt, [] { ::raise(SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(data.note()));

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    TestApp t;
    data.use();
    t.setup();
    EXPECT_TRUE(log_shows("Startup preload skipped for parakeet-tdt-0.6b-v3: the last one began "
                          "and never ended (the model loads when it is first used)"));
    EXPECT_EQ(read_file(log::file_path()).find("Startup preload complete"), std::string::npos);
    EXPECT_TRUE(fs::exists(data.note()));
    EXPECT_TRUE(t.call("get_settings")->ok());  // the program goes on
  }

  data.install_tdt();
  TestApp t;
  data.use();
  t.setup();
  // On the preload thread: up to a minute for a sanitized run on a busy machine.
  EXPECT_TRUE(log_shows("Startup preload complete for parakeet-tdt-0.6b-v3", 6000));
  EXPECT_FALSE(fs::exists(data.note()));
}

TEST(Startup, APreloadIsSkippedOnlyForTheModelWhosePreloadNeverEnded) {
  SharedData data;
  data.install_tdt();
  int runs = 0;
  const auto run = [&] { ++runs; };
  EXPECT_TRUE(guarded_preload("speech", SharedData::kTdt, run));  // no note: runs, leaves none
  EXPECT_FALSE(fs::exists(data.note()));

  const auto died_in = [&](const std::string& id) {
    (void)guarded_preload("speech", id,
                          [&] { fs::copy_file(data.note(), data.note().string() + ".kept"); });
    fs::rename(data.note().string() + ".kept", data.note());
  };
  died_in("whisper-small");  // another model's preload died: this one is not held back
  EXPECT_TRUE(guarded_preload("speech", SharedData::kTdt, run));
  died_in(SharedData::kTdt);
  EXPECT_FALSE(guarded_preload("speech", SharedData::kTdt, run));
  EXPECT_FALSE(guarded_preload("speech", SharedData::kTdt, run));  // nor at the start after
  EXPECT_TRUE(guarded_preload("llm", SharedData::kTdt, run));      // each kind has its own note
  EXPECT_EQ(runs, 3);
}

TEST(Startup, ClosingTheSettingsWindowHidesItAndReopenBringsItBackCentred) {
  TestApp t;
  t.setup();
  ASSERT_TRUE(t.shell().request_close("settings"));
  t.shell().run_pending();
  ASSERT_TRUE(t.shell().has_window("settings"));
  EXPECT_FALSE(t.window("settings").visible);
  EXPECT_TRUE(t.shell().app_hidden());

  t.shell().reopen();
  t.shell().run_pending();
  EXPECT_FALSE(t.shell().app_hidden());
  auto settings = t.window("settings");
  EXPECT_TRUE(settings.visible);
  EXPECT_EQ(settings.center_count, 2u);
  EXPECT_EQ(settings.focus_count, 2u);

  // Other windows close normally.
  ASSERT_TRUE(t.shell().request_close("overlay"));
  t.shell().run_pending();
  EXPECT_FALSE(t.shell().has_window("overlay"));
}

TEST(Startup, ContextIsBuiltOnAnEightMegabyteStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_THROW(run_on_big_stack([] { throw std::runtime_error("bad constant"); }),
               std::runtime_error);
}

TEST(Startup, CompiledInConfiguration) {
  auto c = app_config::build();
  EXPECT_EQ(c.product_name, "Wendro");
  EXPECT_EQ(c.version, "0.3.4");
  EXPECT_EQ(c.identifier, "com.wendro.app");
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "settings");
  EXPECT_EQ(c.windows[0].url, "index.html");
  EXPECT_EQ(c.windows[0].min_width, 560);
  EXPECT_EQ(c.windows[1].label, "overlay");
  EXPECT_TRUE(c.windows[1].transparent);
  EXPECT_FALSE(c.windows[0].visible || c.windows[1].visible);
  EXPECT_EQ(c.grants.size(), 127u);
  for (const auto& [key, windows] : c.grants)
    EXPECT_EQ(windows, (std::vector<std::string>{"overlay", "settings"})) << key;
  EXPECT_FALSE(c.grants.count("autostart|enable"));
  EXPECT_FALSE(c.grants.count("window|set_size"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.pubkey, app_config::kDefaultUpdaterPubkey);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_THAT(c.updater.endpoints[0], ::testing::EndsWith("/latest.json"));

  // The key is a setting with the compiled-in value as its default.
  wendro::testing::TempHome home;
  home.set("WENDRO_UPDATER_PUBKEY", fs::path("b3RoZXI="));
  EXPECT_EQ(app_config::build().updater.pubkey, "b3RoZXI=");
}

// The application icon at 32 x 32, rows from the top: a blue rounded square with a white
// microphone, its corners and its 1-pixel margin clear.
TEST(Startup, DefaultWindowIconIsTheApplicationIcon) {
  const auto icon = app_config::build().window_icon_rgba;
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  struct Pixel {
    int x, y;
    std::array<int, 4> rgba;
  } cases[] = {
      {16, 0, {0, 0, 0, 0}},             // the margin above the square
      {0, 16, {0, 0, 0, 0}},             // and beside it
      {1, 1, {0, 0, 0, 0}},              // a rounded corner
      {4, 16, {0x2b, 0x5f, 0xd9, 255}},  // the square, beside the microphone
      {16, 11, {255, 255, 255, 255}},    // the microphone's head, in the upper half
      {16, 20, {0x2b, 0x5f, 0xd9, 255}},  // below the head, inside the stand's arc
      {16, 29, {0x2b, 0x5f, 0xd9, 255}},  // below the base
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      const int got = icon[(c.y * 32 + c.x) * 4 + k];
      // Clear pixels carry no colour worth comparing.
      if (c.rgba[3] == 0 && k < 3) continue;
      EXPECT_NEAR(got, c.rgba[k], 24) << "pixel (" << c.x << ", " << c.y << ") channel " << k;
    }
  }
}

// ---- fast exit

namespace {

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    std::_Exit(99);  // body must end the process itself
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(FastExit, ArmedOnceEndsTheProcessAtExitKeepingItsStatusAndTheLog) {
  wendro::testing::TempHome home;
  fs::path marker = home.root() / "late-handler-ran";
  static fs::path* late_marker = nullptr;
  late_marker = &marker;
  for (int exit_status : {0, 3}) {
    int status = in_child([&] {
      log::init(home.log_dir());
      // Registered before arming, so it would run after the fast exit if it did not end the
      // process: standing in for the model libraries' static clean-up.
      std::atexit([] { std::ofstream(*late_marker) << "ran"; });
      std::thread a([] {
        for (int i = 0; i < 100; ++i) arm_fast_exit();
      });
      std::thread b([] {
        for (int i = 0; i < 100; ++i) arm_fast_exit();
      });
      a.join();
      b.join();
      log::info("wendro_lib", "last words {}", exit_status);
      std::exit(exit_status);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exit_status);
    EXPECT_FALSE(fs::exists(marker));
    std::string logged = read_file(fs::directory_iterator(home.log_dir())->path());
    EXPECT_THAT(logged, ::testing::HasSubstr("last words " + std::to_string(exit_status)));
  }
}

TEST(FastExit, NotArmedTheNormalExitRuns) {
  wendro::testing::TempHome home;
  fs::path marker = home.root() / "handler-ran";
  static fs::path* m = nullptr;
  m = &marker;
  int status = in_child([] {
    std::atexit([] { std::ofstream(*m) << "ran"; });
    std::exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fast_exit_armed());
}

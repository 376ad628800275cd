// The shell core through the in-process fake: window state, close requests, event subscriptions
// and broadcast, and the access check on the shell's service commands.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/fake/fake_shell.h"

namespace wendro::platform {
namespace {

// Drives the shell core as a page and as the application would, without real windows. A page's
// call goes through call_now: names that start with "plugin:" are checked against the grants of
// the calling window and answered by the shell, while other names go to the command handler.
// Closing a window and posted jobs wait until run_pending or run carries them out, so several
// tests look at the state both before and after. The last tests cover the main loop and the task
// pool, where jobs run on worker threads.
WindowConfig window(std::string label, double w, double h) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = c.label + ".html";
  c.width = w;
  c.height = h;
  c.visible = false;
  return c;
}

// Grants are keyed by plugin and command without the "plugin:" prefix that the call carries, and
// each lists the window labels that may use it. "snippet-form" is left out on purpose, so the
// tests have an existing window that is refused every service command.
ShellConfig config_with_grant() {
  ShellConfig c;
  c.product_name = "Wendro";
  c.version = "0.3.4";
  c.identifier = "com.wendro.app";
  for (const char* key : {"event|listen", "event|unlisten", "event|emit", "event|emit_to",
                          "window|show", "window|hide", "window|set_focus", "window|is_visible",
                          "window|inner_size", "app|version", "process|exit",
                          "macos-permissions|check_microphone_permission",
                          "macos-permissions|request_microphone_permission",
                          "macos-permissions|request_accessibility_permission"})
    c.grants[key] = {"overlay", "settings"};
  return c;
}

// Records what reaches the application and answers "ping" only.
class Handler : public CommandHandler {
 public:
  // Returning true means that the call has been taken and answered through the responder. On false
  // the shell itself answers with "Command ... not found". The call is recorded before the name is
  // checked, so unknown commands show up in calls as well.
  bool dispatch(Invocation inv) override {
    calls.push_back(inv.window + " " + inv.command);
    if (inv.command != "ping") return false;
    inv.responder->resolve(Json{{"window", inv.window}, {"args", inv.args}});
    return true;
  }
  std::vector<std::string> calls;
};

// Each test starts with three hidden windows, of which "settings" and "overlay" hold grants. This
// shell is given no monitors, and sizes stay as configured, for example 560 by 150 for "overlay".
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : shell(config_with_grant()) {
    shell.set_command_handler(&handler);
    EXPECT_TRUE(shell.create_window(window("settings", 560, 720)).ok());
    EXPECT_TRUE(shell.create_window(window("overlay", 560, 150)).ok());
    EXPECT_TRUE(shell.create_window(window("snippet-form", 400, 284)).ok());
  }
  // Subscribes the way a page does, so the label must hold the listen grant. Returns the id that
  // unlisten needs; a refusal is recorded as a test failure and gives 0.
  std::uint64_t listen(const std::string& label, const std::string& event) {
    auto r = shell.call_now(label, "plugin:event|listen", Json{{"event", event}});
    EXPECT_TRUE(r->ok()) << r->error();
    return r->ok() ? r->result().get<std::uint64_t>() : 0;
  }

  FakeShell shell;
  Handler handler;
};

TEST_F(ShellTest, WindowsAreSizedInPhysicalPixelsAndCentredOnTheirMonitor) {
  FakeMonitors monitors;
  // The last argument is the index of the primary monitor, here "main", which starts at x 1920 and
  // has scale 2.
  monitors.set({Monitor{"left", {1920, 1080}, {0, 0}, 1.0},
                Monitor{"main", {2880, 1800}, {1920, 0}, 2.0}},
               1);
  FakeShell s({}, &monitors);
  WindowConfig c = window("settings", 560, 720);
  c.min_width = 560;
  c.min_height = 400;
  c.center = true;
  ASSERT_TRUE(s.create_window(c).ok());
  auto st = s.window_state("settings");
  // The configured 560 by 720 are logical units; at scale 2 they become 1120 by 1440 pixels.
  EXPECT_EQ(st->inner_size, (PhysicalSize{1120, 1440}));
  // The monitor's origin is part of the result: x is 1920 + 880 = 2800, and y is 360 / 2 = 180.
  EXPECT_EQ(st->position, (PhysicalPosition{1920 + (2880 - 1120) / 2, (1800 - 1440) / 2}));
  EXPECT_FALSE(st->visible);
  // No smaller than the minimum size.
  ASSERT_TRUE(s.set_size("settings", {100, 100}).ok());
  // The minimum is logical too: 560 by 400 at scale 2 gives 1120 by 800, and both dimensions are
  // raised to it.
  EXPECT_EQ(s.window_state("settings")->inner_size, (PhysicalSize{1120, 800}));
  EXPECT_EQ(s.current_monitor("settings")->name, "main");

  EXPECT_FALSE(s.create_window(c).ok()) << "a label names one window";
  auto missing = s.show("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "window not found: nope");
}

TEST_F(ShellTest, ShowFocusesOnlyWindowsThatTakeTheFocus) {
  WindowConfig overlay = window("no-focus", 10, 10);
  // With focus off, show makes the window visible but leaves the focus with "settings".
  overlay.focus = false;
  ASSERT_TRUE(shell.create_window(overlay).ok());
  ASSERT_TRUE(shell.show("settings").ok());
  ASSERT_TRUE(shell.show("no-focus").ok());
  EXPECT_TRUE(shell.window_state("settings")->focused);
  EXPECT_FALSE(shell.window_state("no-focus")->focused);
  // An explicit set_focus still works on such a window and takes the focus from the other one.
  ASSERT_TRUE(shell.set_focus("no-focus").ok());
  EXPECT_FALSE(shell.window_state("settings")->focused);
  ASSERT_TRUE(shell.hide("no-focus").ok());
  auto st = shell.window_state("no-focus");
  EXPECT_FALSE(st->visible);
  EXPECT_FALSE(st->focused);
  // Still 1 after set_focus, which does not count as a show.
  EXPECT_EQ(st->show_count, 1u);
  EXPECT_EQ(st->hide_count, 1u);
}

TEST_F(ShellTest, ACloseRequestGoesThroughTheHookWhichMayKeepTheWindow) {
  std::vector<std::string> seen;
  // The event is passed by reference so that the hook can call prevent_close on it and the shell
  // can see the answer. Here only "settings" is kept.
  shell.set_window_event_handler([&](WindowEvent& e) {
    seen.push_back((e.kind == WindowEvent::Kind::CloseRequested ? "close " : "gone ") + e.label);
    if (e.kind == WindowEvent::Kind::CloseRequested && e.label == "settings") e.prevent_close();
  });
  // Gives "overlay" a subscription, so the test can see that it ends together with the window.
  listen("overlay", "x");
  ASSERT_TRUE(shell.close("settings").ok());
  ASSERT_TRUE(shell.close("overlay").ok());
  // Carried out later, on the main thread; until then the label stays taken.
  EXPECT_TRUE(shell.has_window("overlay"));
  EXPECT_FALSE(shell.create_window(window("overlay", 1, 1)).ok());
  shell.run_pending();
  EXPECT_TRUE(shell.has_window("settings"));
  EXPECT_FALSE(shell.has_window("overlay"));
  EXPECT_FALSE(shell.listens("overlay", "x"));
  // Both windows were asked, but only the one that was not kept is reported as gone.
  EXPECT_EQ(seen, (std::vector<std::string>{"close settings", "close overlay", "gone overlay"}));
  // Once the close has been carried out, the label is free for a new window.
  EXPECT_TRUE(shell.create_window(window("overlay", 1, 1)).ok());
}

TEST_F(ShellTest, EventsReachTheWindowsThatListen) {
  // The id is kept for the unlisten call below, which names both the event and the id.
  auto id = listen("settings", "recording-started");
  listen("overlay", "recording-started");
  listen("overlay", "audio-level");
  ASSERT_TRUE(shell.emit("recording-started", R"({"modeId":"builtin-default"})").ok());
  ASSERT_TRUE(shell.emit("audio-level", R"({"level":0.5})").ok());
  ASSERT_EQ(shell.deliveries("settings").size(), 1u);
  EXPECT_EQ(shell.deliveries("settings")[0].payload_json, R"({"modeId":"builtin-default"})");
  EXPECT_EQ(shell.deliveries("overlay").size(), 2u);
  EXPECT_TRUE(shell.deliveries("snippet-form").empty());

  auto r = shell.call_now("settings", "plugin:event|unlisten",
                          Json{{"event", "recording-started"}, {"eventId", id}});
  ASSERT_TRUE(r->ok()) << r->error();
  // Emitting to a window that no longer listens succeeds without a delivery, so "settings" stays
  // at 1 while "overlay" goes from 2 to 3.
  ASSERT_TRUE(shell.emit_to("settings", "recording-started", "null").ok());
  ASSERT_TRUE(shell.emit_to("overlay", "recording-started", "null").ok());
  EXPECT_EQ(shell.deliveries("settings").size(), 1u);
  EXPECT_EQ(shell.deliveries("overlay").size(), 3u);
  EXPECT_EQ(shell.emitted_events().size(), 4u) << "every emit is kept, listened to or not";

  for (const char* bad : {"", "has space", "dots.not.allowed", "ümlaut"})
    EXPECT_FALSE(shell.emit(bad, "null").ok()) << bad;
  EXPECT_FALSE(shell.emit("ok-name", "{not json").ok());
  // The refused names and the payload that is not JSON leave the count at the four good emits.
  EXPECT_EQ(shell.emitted_events().size(), 4u);
}

// Every emitted event was kept with its payload, 2,000 of them: 300 emits of 10 MB held 3 GB.
// What is kept is bounded by bytes too, and nothing is kept where nothing reads it. (Payloads of
// 100 KB here, 30 MB in all: the check of each payload's JSON is what takes the time, not what
// is kept.)
TEST_F(ShellTest, KeptEventsAreBoundedByBytesAndKeptOnlyWhereSomethingReadsThem) {
  // The quotes make the text a valid JSON string, as emit refuses a payload that is not JSON.
  const std::string large = "\"" + std::string(100'000, 'x') + "\"";
  std::size_t most = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(shell.emit("tts-text", large).ok());
    // Measured after each emit, because the bound must hold all the way through and not just at
    // the end.
    most = std::max(most, shell.emitted_bytes());
  }
  EXPECT_LE(most, ShellCore::kEmittedBytesKept);
  auto kept = shell.emitted_events();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().payload_json, large);
  // One payload larger than the whole bound is still kept, alone, as the newest.
  const std::string huge = "\"" + std::string(ShellCore::kEmittedBytesKept + 10, 'x') + "\"";
  ASSERT_TRUE(shell.emit("tts-text", huge).ok());
  kept = shell.emitted_events();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.back().payload_json, huge);

  // Small events: the last 2,000, the bytes counted down as the oldest go.
  shell.clear_emitted_events();
  EXPECT_EQ(shell.emitted_bytes(), 0u);
  for (int i = 0; i < 2500; ++i)
    ASSERT_TRUE(shell.emit("audio-level", fmt::format(R"({{"level":{}}})", i)).ok());
  // Of 2,500 events the oldest 500, numbered 0 to 499, have been dropped, so the first one kept
  // carries level 500.
  kept = shell.emitted_events();
  ASSERT_EQ(kept.size(), ShellCore::kEmittedKept);
  EXPECT_EQ(kept.front().payload_json, R"({"level":500})");
  std::size_t bytes = 0;
  // An event counts with its target, its name and its payload. Adding up what is left shows that
  // the running total went down by the same measure as events were dropped.
  for (const auto& e : kept) bytes += e.target.size() + e.event.size() + e.payload_json.size();
  EXPECT_EQ(shell.emitted_bytes(), bytes);

  // Off, as in the program without its control channel: delivered, not kept.
  shell.keep_emitted_events(false);
  // Switching off also drops what had been kept until then.
  EXPECT_TRUE(shell.emitted_events().empty());
  listen("overlay", "tts-text");
  ASSERT_TRUE(shell.emit("tts-text", large).ok());
  EXPECT_TRUE(shell.emitted_events().empty());
  EXPECT_EQ(shell.emitted_bytes(), 0u);
  // The page still gets the event, so keeping and delivering do not depend on each other.
  EXPECT_EQ(shell.deliveries("overlay").size(), 1u);
}

// 16,000 listeners with names of 64 KB held 1 GB: a name is bounded, with a clear error.
TEST_F(ShellTest, EventNamesAreBoundedInLength) {
  // The longest accepted name and one a single byte longer pin the limit from both sides.
  const std::string longest(ShellCore::kMaxEventNameBytes, 'a');
  const std::string too_long(ShellCore::kMaxEventNameBytes + 1, 'a');
  EXPECT_TRUE(shell.call_now("settings", "plugin:event|listen", Json{{"event", longest}})->ok());
  for (const char* command : {"plugin:event|listen", "plugin:event|emit"}) {
    SCOPED_TRACE(command);
    // The emit call has no payload here, yet the error must be about the name.
    auto r = shell.call_now("settings", command, Json{{"event", too_long}});
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error(), "invalid event name: 257 bytes long, at most 256 are accepted");
  }
  EXPECT_FALSE(shell.listens("settings", too_long));
  EXPECT_EQ(shell.emit(too_long, "null").error(),
            "invalid event name: 257 bytes long, at most 256 are accepted");
}

TEST_F(ShellTest, ServiceCommandsNeedAGrantForTheCallingWindow) {
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  // A call passes only when a grant lists the calling window. Commands without a grant are refused
  // even to "settings", which holds others, and so are unknown plugins.
  const Case cases[] = {
      {"settings", "plugin:event|listen", true},
      {"overlay", "plugin:event|listen", true},
      {"snippet-form", "plugin:event|listen", false},  // not named in the grant
      {"settings", "plugin:window|set_size", false},   // no window change beyond the five
      {"settings", "plugin:autostart|enable", false},
      {"overlay", "plugin:log|log", false},
      {"settings", "plugin:unknown|thing", false},
      {"Settings", "plugin:event|listen", false},  // labels match exactly
  };
  for (const auto& c : cases) {
    // One set of arguments serves all cases: listen reads the event, and set_size would find its
    // target in the label. So a refusal does not come from a missing argument.
    auto r = shell.call_now(c.window, c.command, Json{{"event", "e"}, {"label", "overlay"}});
    ASSERT_TRUE(r->answered()) << c.command;
    EXPECT_EQ(r->ok(), c.allowed) << c.window << " " << c.command << ": " << r->error();
    if (!c.allowed) {
      // The error names both the command and the caller, so a missing grant can be found from the
      // message alone.
      EXPECT_NE(r->error().find(c.command), std::string::npos) << r->error();
      EXPECT_NE(r->error().find(c.window), std::string::npos) << r->error();
    }
  }
  // The refused calls changed nothing: no subscription, no size change, nothing handed over.
  EXPECT_FALSE(shell.listens("snippet-form", "e"));
  EXPECT_FALSE(shell.listens("Settings", "e"));
  EXPECT_EQ(shell.window_state("overlay")->inner_size, (PhysicalSize{560, 150}));
  // A refused service command must not fall through to the application's handler either.
  EXPECT_TRUE(handler.calls.empty());
}

TEST_F(ShellTest, ApplicationCommandsReachTheHandlerFromEveryWindow) {
  // "snippet-form" has no grants, so this also shows that application commands do not need one.
  auto r = shell.call_now("snippet-form", "ping", Json{{"window", "settings"}});
  ASSERT_TRUE(r->ok()) << r->error();
  // The window is the caller's, whatever the arguments claim.
  EXPECT_EQ(r->result()["window"], "snippet-form");

  // The handler is asked first and declines, and the shell then words the error. The last line of
  // the test shows that the call did arrive.
  auto missing = shell.call_now("settings", "get_Settings");
  EXPECT_EQ(missing->error(), "Command get_Settings not found");
  shell.set_command_handler(nullptr);
  // Without a handler the caller gets the same error as for an unknown command, and calls gains no
  // entry.
  EXPECT_EQ(shell.call_now("settings", "ping")->error(), "Command ping not found");
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"snippet-form ping", "settings get_Settings"}));
}

TEST_F(ShellTest, GrantedServiceCommandsAnswer) {
  FakePermissions permissions;
  // Denied beforehand, so the check below must read false from this object.
  permissions.set(Permission::Microphone, false);
  FakeProcessControl process(nullptr);
  shell.set_permissions(&permissions);
  shell.set_process_control(&process);

  EXPECT_EQ(shell.call_now("settings", "plugin:app|version")->result(), "0.3.4");
  EXPECT_EQ(shell.call_now("settings", "plugin:macos-permissions|check_microphone_permission")
                ->result(),
            false);
  // Asking for the microphone answers at once, before the user decided.
  EXPECT_TRUE(shell.call_now("settings", "plugin:macos-permissions|request_microphone_permission")
                  ->result()
                  .is_null());
  // Unlike the microphone request, which answers null, this one answers with a value.
  EXPECT_EQ(shell.call_now("settings",
                           "plugin:macos-permissions|request_accessibility_permission")
                ->result(),
            true);
  EXPECT_EQ(permissions.requests().size(), 2u);

  // A window with the grant may act on another one by giving its label.
  ASSERT_TRUE(shell.call_now("overlay", "plugin:window|show", Json{{"label", "settings"}})->ok());
  EXPECT_TRUE(shell.window_state("settings")->visible);
  // Without a label the command is about the caller: "overlay" is still hidden although "settings"
  // was just shown.
  EXPECT_EQ(shell.call_now("overlay", "plugin:window|is_visible")->result(), false);
  EXPECT_EQ(shell.call_now("overlay", "plugin:window|inner_size")->result(),
            (Json{{"width", 560}, {"height", 150}}));
  // The grant lets the call through, so this error comes from the window lookup and not from the
  // access check.
  EXPECT_EQ(shell.call_now("overlay", "plugin:window|show", Json{{"label", "nope"}})->error(),
            "window not found: nope");

  ASSERT_TRUE(shell.call_now("settings", "plugin:process|exit", Json{{"code", 3}})->ok());
  // The fake records the exit code instead of ending the test process.
  EXPECT_EQ(process.exits(), std::vector<int>{3});
}

TEST(MainLoopTest, RunDeliversReadyThenQueuedWorkUntilExit) {
  FakeShell shell;
  std::vector<std::string> order;
  shell.set_run_event_handler([&](RunEvent e) {
    if (e == RunEvent::Ready) order.push_back("ready");
  });
  // Queued before run starts, yet it must come after the ready event.
  shell.post([&] { order.push_back("job"); });
  // Exit is asked from inside a job. The loop still runs the job queued behind it and then returns
  // 7.
  shell.post([&] { shell.exit(7); });
  shell.post([&] { order.push_back("after exit was asked"); });
  // Atomic because a worker thread writes it while the test thread polls it.
  std::atomic<bool> on_worker_thread{false};
  shell.spawn([&] { on_worker_thread = !shell.is_main_thread(); });
  EXPECT_EQ(shell.run(), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "job", "after exit was asked"}));
  // The spawned job runs when a worker gets to it; the bound is against a hang only.
  for (int i = 0; i < 6000 && !on_worker_thread; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(on_worker_thread);
}

TEST(TaskPoolTest, ALongJobDoesNotHoldUpAShortOne) {
  TaskPool pool(4);
  std::promise<void> release;
  // A shared future can be copied into the job, which the pool may need to do with a callable; a
  // plain future can only be moved.
  auto released = release.get_future().share();
  std::promise<void> short_done;
  pool.spawn([released] { released.wait(); });
  pool.spawn([&] { short_done.set_value(); });
  // The first job still holds its worker here, so the short one finishes only if another worker
  // takes it. The long limit matters only when it fails.
  EXPECT_EQ(short_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Must come before wait_idle, as the pool cannot become idle while the first job waits for this
  // promise.
  release.set_value();
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(60)));
}

// What a library keeps per thread is freed as the thread ends: a pool gone idle has ended its
// workers by the time it is destroyed, so nothing is still being freed when the process exits.
std::atomic<int> g_workers_ended{0};
struct EndOfThread {
  ~EndOfThread() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow end shows a detach
    ++g_workers_ended;
  }
};
// An object like this may be set up only when its thread first uses it, which is why each job
// takes its address. Without that, a worker's end might not be counted.
thread_local EndOfThread t_end_of_thread;

TEST(TaskPoolTest, AnIdlePoolHasEndedItsWorkersOnceDestroyed) {
  // The counter is global and would keep its old value if the test were repeated in one process.
  g_workers_ended = 0;
  std::atomic<int> started{0};
  {
    TaskPool pool(3);
    std::promise<void> release;
    // Holds all three jobs until every one has started, so each needs a worker of its own.
    // Otherwise one worker could run several jobs in turn, and fewer than three threads would end.
    auto released = release.get_future().share();
    for (int i = 0; i < 3; ++i)
      pool.spawn([&, released] {
        (void)&t_end_of_thread;
        ++started;
        released.wait();
      });
    while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.set_value();
  }
  // Read straight after the pool's destructor, without a wait. The count is 3 only if the
  // destructor waited for the workers, each of which takes 50 ms to end.
  EXPECT_EQ(g_workers_ended.load(), 3);
}

}  // namespace
}  // namespace wendro::platform

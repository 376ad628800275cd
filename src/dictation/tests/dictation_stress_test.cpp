// Fast press and release cycles from a global shortcut and the Fn key at once (run it under
// ThreadSanitizer too): no deadlock, one recording at a time, every finished recording in the
// history and pasted, and the user's clipboard back at the end. Under ThreadSanitizer:
//   cmake -B build-tsan -DWENDRO_TSAN=ON ... && cmake --build build-tsan --target src_dictation_tests
//   TSAN_OPTIONS=suppressions=src/dictation/tests/tsan.supp build-tsan/src/dictation/src_dictation_tests --gtest_filter='DictationStress.*'
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "src/dictation/tests/dictation_test_support.h"
#include "src/store/modes.h"

namespace wendro {
namespace {

using testing::DictationApp;
using testing::wav;

TEST(DictationStress, ShortcutAndFnKeyTogether) {
  DictationApp d;
  d.install_tdt();
  // The whole second in one buffer, so that the events of 200 recordings fit in what the fake
  // shell keeps.
  d.play(wav("speech_1s_48k.wav"), 48000);
  d.fakes().workspace_.set_frontmost(platform::RunningApp{"com.microsoft.VSCode", "Code", 7});
  // The Fn key is the main shortcut; a mode of its own has a shortcut too. Both dictate.
  d.settings([](Settings& s) { s.hotkey = "fn"; });
  ASSERT_TRUE(modes::update("builtin-code", "Code", "code", ModeEnhancement::Off, "", "Alt+C",
                            {"com.microsoft.VSCode"}));
  ASSERT_TRUE(d.register_hotkeys());
  ASSERT_TRUE(d.fakes().tap_.wait_running(1, std::chrono::seconds(60)));

  std::atomic<bool> done{false};
  std::thread main_loop([&] {
    while (!done) {
      d.t().shell().run_pending();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    d.t().shell().run_pending();
  });

  constexpr int kCycles = 100;  // per source
  auto cycle = [&](unsigned seed, const std::function<void()>& press,
                   const std::function<void()>& release) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kCycles; ++i) {
      press();
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      release();
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
    }
  };
  std::thread fn([&] {
    cycle(1, [&] { d.fakes().tap_.press_fn(); }, [&] { d.fakes().tap_.release_fn(); });
  });
  std::thread shortcut([&] {
    cycle(2, [&] { (void)d.fakes().shortcuts_.press("Alt+C"); },
          [&] { (void)d.fakes().shortcuts_.release("Alt+C"); });
  });
  fn.join();
  shortcut.join();

  // Every edge handled; a press whose release overtook it (the two sources interleave) may have
  // left a recording open. End it as the user would.
  ASSERT_TRUE(d.until([&] { return d.fakes().tap_.wait_drained(std::chrono::milliseconds(1)) &&
                                   fn_key::wait_dispatched(std::chrono::milliseconds(1)); },
                      std::chrono::seconds(120)));
  // The shortcut's edges wait in the main loop's queue: a job queued behind them runs once they
  // have (twice, for what the last of them queued in turn).
  for (int round = 0; round < 2; ++round) {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    d.t().shell().post([reached] { *reached = true; });
    ASSERT_TRUE(d.until([&] { return reached->load(); }));
  }
  if (recording::in_progress(d.state()))
    dictation::main_released(d.app(), HotkeyMode::Hold);
  ASSERT_TRUE(d.idle());
  EXPECT_FALSE(recording::in_progress(d.state()));
  done = true;
  main_loop.join();

  const std::string sentence = "the cat sat on the mat";
  std::size_t started = d.events("recording-started").size();
  std::size_t finished = 0, pasted_bytes = 0;
  for (const auto& e : d.events("recording-stopped")) {
    std::string text = platform::Json::parse(e.payload_json)["text"];
    // "" is a recording that ended before any audio arrived; a short one reads a part.
    if (text.empty()) continue;
    ++finished;
    pasted_bytes += text.size();
    EXPECT_EQ(sentence.substr(0, text.size()), text);
  }
  EXPECT_EQ(d.events("recording-stopped").size(), started);
  EXPECT_GT(finished, 0u);
  EXPECT_TRUE(d.events("transcription-error").empty());
  EXPECT_EQ(history::load().size(), std::min<std::size_t>(finished, kMaxHistoryEntries));
  // Every text reached the document whole, one after the other.
  EXPECT_EQ(d.document().size(), pasted_bytes);
  EXPECT_EQ(d.clipboard(), "user's clipboard");
}

}  // namespace
}  // namespace wendro

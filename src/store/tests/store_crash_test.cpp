// A process killed while it rewrites settings.json leaves the old or the new file, never a torn
// one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "src/store/settings.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TempHome;

namespace {

constexpr int kRewrites = 200;

// Rewrite number i (-1 is the file before the child starts). A long prompt makes each write span
// several blocks, so a torn write would show.
Settings version(int i) {
  Settings s;
  s.onboarding_step = "step-" + std::to_string(i);
  s.idle_unload_secs = static_cast<std::uint64_t>(i + 1);
  s.enhancement_prompt = std::string(16384 + (i % 7) * 1000, static_cast<char>('a' + (i + 1) % 26));
  return s;
}

// Runs the rewrites in a child that reports each finished save through `fd`, and kills it after
// `delay` (never, when negative). Returns the index of the last save the child reported.
int run_child(std::chrono::microseconds delay) {
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    for (int i = 0; i < kRewrites; ++i) {
      if (!settings::save(version(i)).ok()) ::_exit(3);
      if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  int last = -1, i = 0;
  while (::read(fds[0], &i, sizeof i) == sizeof i) last = i;
  ::close(fds[0]);
  if (delay.count() < 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return last;
}

}  // namespace

TEST(StoreCrash, KilledRewriterLeavesOldOrNewSettings) {
  TempHome home;
  ASSERT_TRUE(settings::save(version(-1)).ok());

  // One undisturbed run tells how long the 200 rewrites take here.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_child(std::chrono::microseconds(-1)), kRewrites - 1);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(settings::load(), version(kRewrites - 1));

  // Kills fall within the first quarter of the run, which keeps the test short while still landing
  // before, inside and between writes.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> when(0, full.count() / 4);
  for (int trial = 0; trial < 12; ++trial) {
    ASSERT_TRUE(settings::save(version(-1)).ok());
    long delay = when(rng);
    int last = run_child(std::chrono::microseconds(delay));

    // The save in progress when the kill came may or may not have reached its rename.
    std::string text = read_file(settings::settings_path());
    std::string old_text = json::write_pretty(settings_to_json(version(last)));
    std::string new_text = json::write_pretty(settings_to_json(version(last + 1)));
    EXPECT_TRUE(text == old_text || text == new_text)
        << "killed after " << delay << " us, last save " << last;
    Settings s = settings::load();
    EXPECT_TRUE(s == version(last) || s == version(last + 1)) << s.onboarding_step;
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.corrupt"));
  }
  // A temporary file left by a kill does not stand in the way of the next save.
  ASSERT_TRUE(settings::save(version(7)).ok());
  EXPECT_EQ(settings::load(), version(7));
}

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
#include "src/store/store_io.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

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

// Every write used one fixed temporary name (<store>.tmp): a second writer of the folder removed or
// renamed the first one's file under it, and its write failed with "No such file or directory".
// Two processes rewriting one store: every write succeeds, the file is one of theirs, whole, and
// no temporary file is left.
TEST(StoreCrash, TwoProcessesWritingOneStoreNeverTakeEachOthersTemporaryFile) {
  TempHome home;
  const fs::path path = home.data_dir() / "snippets.json";
  auto text = [](int writer) { return std::string(20000, static_cast<char>('a' + writer)); };
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      int failed = 0;
      for (int i = 0; i < 200; ++i) failed += !store::write_file(path, text(w)).ok();
      ::_exit(failed > 100 ? 100 : failed);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed";
  }
  const std::string final_text = read_file(path);
  EXPECT_TRUE(final_text == text(0) || final_text == text(1));
  for (const auto& e : fs::directory_iterator(home.data_dir()))
    EXPECT_EQ(e.path().filename(), "snippets.json");
}

// One program per data folder: a second claim is refused in words that name the folder and the
// process that holds it, and succeeds once that process has ended. The folder is its owner's
// alone, tightened where it was open to others, and what writes cut short left is swept.
TEST(StoreFolder, OneProgramAtATimeHoldsTheDataFolder) {
  TempHome home;
  fs::create_directories(home.data_dir());
  fs::permissions(home.data_dir(), fs::perms(0755));
  write_file(home.data_dir() / ".snippets.json.0a1b2c3d.tmp", "half");
  write_file(home.data_dir() / "settings.json.tmp", "half");
  write_file(home.data_dir() / "notes.tmp", "the user's");

  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    char c = store::claim_app_data_dir().ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);  // holds the folder until the parent is done
    ::_exit(0);
  }
  char claimed = 0;
  ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
  ASSERT_EQ(claimed, 'y');

  auto refused = store::claim_app_data_dir();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Wendro is already running with the data folder " + home.data_dir().string() +
                " (process " + std::to_string(holder) +
                "). Only one Wendro can use a data folder at a time: use the one that runs, or "
                "quit it before starting Wendro again.");

  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(store::claim_app_data_dir().ok());
  EXPECT_EQ(fs::status(home.data_dir()).permissions(), fs::perms(0700));
  EXPECT_FALSE(fs::exists(home.data_dir() / ".snippets.json.0a1b2c3d.tmp"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.tmp"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "notes.tmp"));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// The data folder a first write creates is its owner's alone; the folders above it keep the usual
// modes.
TEST(StoreFolder, AFirstWriteMakesTheDataFolderPrivate) {
  TempHome home;
  ASSERT_TRUE(settings::save(Settings::defaults()).ok());
  EXPECT_EQ(fs::status(home.data_dir()).permissions(), fs::perms(0700));
  EXPECT_NE(fs::status(home.data_dir().parent_path()).permissions(), fs::perms(0700));
}

// Store files that are hostile or broken: a link out of the data folder, a file that cannot be
// read, a FIFO, a link to /dev/zero, a huge file, a hundred earlier copies of a broken file. None
// hangs or crashes the reader, and no write destroys what was there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"
#include "src/store/store_io.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::file_mode;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

namespace {

const std::string kSnippets = R"([{"id":"s1","trigger":"sig","title":"Signature","body":"Best"}])";

// Clearing the history must not write "[]" through a link to a file elsewhere nor make that file
// owner-only: as root, with a link to /etc/passwd, that file would be wiped.
TEST(StoreFaults, ALinkOutOfTheDataFolderIsReplacedAndItsTargetLeftAlone) {
  TempHome home;
  fs::path outside = home.root() / "elsewhere" / "precious.txt";
  write_file(outside, "root:x:0:0:root:/root:/bin/bash\n");
  fs::permissions(outside, fs::perms(0644));
  fs::create_directories(home.data_dir());
  fs::create_symlink(outside, history::history_path());

  (void)history::load();  // as clear_history does
  ASSERT_TRUE(history::save({}).ok());
  EXPECT_EQ(read_file(outside), "root:x:0:0:root:/root:/bin/bash\n");
  EXPECT_EQ(file_mode(outside), 0644u);
  EXPECT_FALSE(fs::is_symlink(history::history_path()));
  EXPECT_EQ(read_file(history::history_path()), "[]");
  EXPECT_EQ(file_mode(history::history_path()), 0600u);

  // A link that stays inside the data folder is still written through, and stays a link.
  fs::path real = home.data_dir() / "kept" / "settings.json";
  write_file(real, "{}");
  fs::create_symlink(real, settings::settings_path());
  ASSERT_TRUE(settings::save(Settings{}).ok());
  EXPECT_TRUE(fs::is_symlink(settings::settings_path()));
  EXPECT_NE(read_file(real), "{}");
}

// A snippets.json the user cannot read is kept: the next add_snippet must not replace it with only
// the new snippet. Root reads any file, so the reader runs as another user.
TEST(StoreFaults, AStoreThatCannotBeReadIsNeverOverwritten) {
  TempHome home;
  write_file(snippets::snippets_path(), kSnippets);
  fs::permissions(snippets::snippets_path(), fs::perms::none);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.root().c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(home.root()))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    auto added = snippets::add("new", "New", "text");
    if (added.ok()) ::_exit(11);
    if (added.error() != "Permission denied (os error 13)") ::_exit(12);
    if (snippets::remove("s1").ok()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user; 11: the add overwrote the file; "
                                       "12: another error; 13: the remove overwrote it";
  EXPECT_EQ(read_file(snippets::snippets_path()), kSnippets);
}

// A FIFO would block the start-up read for ever; a link to /dev/zero would be read until the
// allocation failed and the program aborted.
TEST(StoreFaults, OnlyRegularFilesAreReadAndNoneWithoutLimit) {
  TempHome home;
  fs::create_directories(home.data_dir());
  ASSERT_EQ(::mkfifo(settings::settings_path().c_str(), 0600), 0);
  auto load = std::async(std::launch::async, [] { return settings::load(); });
  if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    int unblock = ::open(settings::settings_path().c_str(), O_WRONLY | O_NONBLOCK);
    ::close(unblock);
    FAIL() << "reading a FIFO hangs";
  }
  EXPECT_EQ(load.get().active_mode_id, Settings{}.active_mode_id);
  ASSERT_TRUE(settings::save(Settings{}).ok()) << "a FIFO holds nothing a write could destroy";
  EXPECT_TRUE(fs::is_regular_file(settings::settings_path()));

  fs::remove(settings::settings_path());
  fs::create_symlink("/dev/zero", settings::settings_path());
  EXPECT_EQ(settings::load().active_mode_id, Settings{}.active_mode_id);

  // A regular file past the size cap is unreadable: kept as it is, and writes are refused.
  fs::remove(settings::settings_path());
  {
    int fd = ::open(settings::settings_path().c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(store::kMaxStoreBytes) + 1), 0);  // sparse
    ::close(fd);
  }
  EXPECT_EQ(settings::load().active_mode_id, Settings{}.active_mode_id);
  auto saved = settings::save(Settings{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(fs::file_size(settings::settings_path()), store::kMaxStoreBytes + 1);
}

// Reads stop at 64 MiB: were writes unbounded, the seventh 10 MiB snippet would be accepted, and
// from then on the store would read as empty (the older six included) and every later add fail.
TEST(StoreFaults, AChangeThatWouldPassTheReadLimitIsRefusedBeforeAnythingIsWritten) {
  TempHome home;
  // 60 MiB stored already (six snippets of 10 MiB in the probe), then 10 MiB more.
  ASSERT_TRUE(snippets::add("big", "T", std::string(60 << 20, 'x')).ok());
  const std::string before = read_file(snippets::snippets_path());
  auto more = snippets::add("more", "T", std::string(10 << 20, 'x'));
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error(),
            "Not saved: snippets.json would grow to 70.0 MiB, more than the 64 MiB a store file "
            "may hold");
  EXPECT_EQ(read_file(snippets::snippets_path()), before);
  EXPECT_EQ(snippets::load().size(), 1u);

  // Every store has the same bound: the change is refused and the file stays as it was.
  const std::string too_big(store::kMaxStoreBytes, 'y');
  const struct {
    const char* name;
    std::function<Status()> change;
    fs::path file;
  } stores[] = {
      {"settings",
       [&] {
         Settings s;
         s.language = too_big;
         return settings::save(s);
       },
       settings::settings_path()},
      {"modes",
       [&] {
         auto m = modes::add("Big", "i", ModeEnhancement::Custom, too_big, "", {});
         return m ? Status{} : Status{err(m.error())};
       },
       modes::modes_path()},
      {"history",
       [&] {
         auto e = history::add(too_big, "whisper-tiny", false, 1);
         return e ? Status{} : Status{err(e.error())};
       },
       history::history_path()},
  };
  ASSERT_TRUE(settings::save(Settings{}).ok());
  ASSERT_TRUE(history::add("kept", "whisper-tiny", false, 1).ok());
  (void)modes::load();
  for (const auto& st : stores) {
    SCOPED_TRACE(st.name);
    const std::string was = read_file(st.file);
    auto changed = st.change();
    ASSERT_FALSE(changed.ok());
    EXPECT_THAT(changed.error(), ::testing::StartsWith("Not saved: " + st.file.filename().string() +
                                                       " would grow to 64.0 MiB"));
    EXPECT_EQ(read_file(st.file), was);
  }
}

// The limit is exact, on both sides: a store of exactly 64 MiB is read and written, one byte
// more is neither.
TEST(StoreFaults, TheSizeLimitIsExactToTheByte) {
  TempHome home;
  const std::string record =
      R"({"activeModelId": "a", "language": "xx", "hotkeyMode": "hold", "hotkey": "F5",)"
      R"( "enhancementMode": "off", "enhancementPrompt": "p", "autoStart": false,)"
      R"( "theme": "dark"})";
  const std::string at_limit = record + std::string(store::kMaxStoreBytes - record.size(), ' ');
  ASSERT_EQ(at_limit.size(), store::kMaxStoreBytes);
  write_file(settings::settings_path(), at_limit);
  EXPECT_EQ(settings::load().language, "xx");
  write_file(settings::settings_path(), at_limit + " ");
  EXPECT_EQ(settings::load().language, Settings{}.language);

  const fs::path file = home.data_dir() / "limit.json";
  EXPECT_TRUE(store::write_file(file, at_limit).ok());
  EXPECT_EQ(fs::file_size(file), store::kMaxStoreBytes);
  EXPECT_FALSE(store::write_file(file, at_limit + " ").ok());
  EXPECT_EQ(fs::file_size(file), store::kMaxStoreBytes);
}

// A history.json past the read limit cannot be read, so no change may replace it; clearing it is
// the one change that keeps nothing of it, and it works.
TEST(StoreFaults, AHistoryTooLargeToReadCanStillBeCleared) {
  TempHome home;
  fs::create_directories(home.data_dir());
  {
    int fd = ::open(history::history_path().c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, 199 * 1000 * 1000), 0);  // sparse
    ::close(fd);
  }
  EXPECT_TRUE(history::load().empty());
  EXPECT_EQ(history::remove("any").error(), "File too large (os error 27)");
  EXPECT_EQ(fs::file_size(history::history_path()), 199u * 1000 * 1000);
  ASSERT_TRUE(history::clear().ok());
  EXPECT_EQ(read_file(history::history_path()), "[]");
  EXPECT_EQ(file_mode(history::history_path()), 0600u);
  ASSERT_TRUE(history::add("new", "whisper-tiny", false, 1).ok());
  EXPECT_EQ(history::load().size(), 1u);
}

// With .corrupt and .corrupt.1 to .corrupt.99 taken, a broken settings file is still kept aside,
// not left in place for the next save to replace.
TEST(StoreFaults, ABrokenFileIsKeptAsideHoweverManyCopiesCameBefore) {
  TempHome home;
  fs::path path = settings::settings_path();
  for (int i = 0; i < 100; ++i) {
    fs::path old = path;
    old += i == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(i);
    write_file(old, "older");
  }
  write_file(path, "{ broken");
  (void)settings::load();
  fs::path aside = path;
  aside += ".corrupt.100";
  EXPECT_EQ(read_file(aside), "{ broken");
  ASSERT_TRUE(settings::save(Settings{}).ok());
  EXPECT_EQ(read_file(aside), "{ broken");
}

}  // namespace

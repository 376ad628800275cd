// Faults injected under the running application: the disk full or read-only while settings,
// history and snippets are written. Each change gives its clear error, the program goes on, and
// what was stored before is still there, whole.
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "src/store/history.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"
#include "src/store/store_io.h"
#include "src/tests/app_fixture.h"
#include "src/tests/file_size_limit.h"
#include "src/tests/store_test_util.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TestApp;
using Json = platform::Json;

namespace {

// Lifts the injected fault however the test ends.
struct InjectedWriteError {
  explicit InjectedWriteError(int e) { store::inject_write_error(e); }
  ~InjectedWriteError() { store::inject_write_error(0); }
};

TEST(Faults, AFullOrReadOnlyDiskRefusesEachChangeAndKeepsWhatWasStored) {
  struct Case {
    int errnum;
    const char* text;
  };
  for (const Case& c : {Case{ENOSPC, "No space left on device (os error 28)"},
                        Case{EROFS, "Read-only file system (os error 30)"}}) {
    TestApp t;
    t.setup();
    ASSERT_TRUE(t.call("add_snippet", {{"trigger", "sig"}, {"title", "S"}, {"body", "Regards"}})
                    ->ok());
    auto entry = history::add("kept", "whisper-tiny", false, 10);
    ASSERT_TRUE(entry.ok());
    Json s = settings_to_json(Settings::defaults());
    s["hotkey"] = "Alt+K";
    ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
    const std::string settings_before = read_file(settings::settings_path());
    const std::string history_before = read_file(history::history_path());
    const std::string snippets_before = read_file(snippets::snippets_path());

    {
      InjectedWriteError fault(c.errnum);
      s["hotkey"] = "Alt+L";
      auto settings = t.call("update_settings", {{"settings", s}});
      EXPECT_EQ(settings->error(), c.text);
      // Every command that changes the settings answers the failed write with the same text: the
      // choice works until the restart, and the user is told that it will not survive it.
      const std::pair<const char*, Json> changes[] = {
          {"set_active_model", {{"modelId", "my-own-model"}}},
          {"update_hotkey", {{"shortcut", "Alt+J"}, {"mode", "toggle"}}},
          {"set_active_mode_cmd", {{"id", "builtin-code"}}},
      };
      for (const auto& [command, args] : changes)
        EXPECT_EQ(t.call(command, args)->error(), c.text) << command;
      EXPECT_EQ(t.state().settings.get(&Settings::active_model_id), "my-own-model");
      EXPECT_EQ(t.state().settings.get(&Settings::hotkey_mode), HotkeyMode::Toggle);
      EXPECT_TRUE(t.fakes().shortcuts_.is_registered("Alt+J"));
      auto cleared = t.call("clear_history");
      EXPECT_EQ(cleared->error(), c.text);
      auto deleted = t.call("delete_history_entry", {{"id", entry->id}});
      EXPECT_EQ(deleted->error(), c.text);
      auto added = t.call("add_snippet", {{"trigger", "new"}, {"title", "N"}, {"body", "b"}});
      EXPECT_EQ(added->error(), c.text);
      EXPECT_TRUE(history::add("lost", "whisper-tiny", false, 10).error() == c.text);
    }
    EXPECT_EQ(read_file(settings::settings_path()), settings_before) << c.text;
    EXPECT_EQ(read_file(history::history_path()), history_before) << c.text;
    EXPECT_EQ(read_file(snippets::snippets_path()), snippets_before) << c.text;
    for (const auto& e : fs::directory_iterator(settings::settings_path().parent_path()))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();

    // The disk is back: the program goes on as before.
    EXPECT_TRUE(t.call("get_settings")->ok());
    EXPECT_TRUE(t.call("clear_history")->ok());
    EXPECT_EQ(read_file(history::history_path()), "[]");
  }
}

}  // namespace

namespace {

// A history too large to read is kept by every other change, but clearing it is what the user
// asks for: the command replaces it, through the page's own call.
TEST(Faults, ClearingAHistoryTooLargeToReadReplacesIt) {
  TestApp t;
  t.setup();
  fs::create_directories(history::history_path().parent_path());
  {
    std::ofstream out(history::history_path(), std::ios::binary);
    out << "[";
  }
  fs::resize_file(history::history_path(), store::kMaxStoreBytes + 1);  // sparse, past the cap
  EXPECT_EQ(t.call("delete_history_entry", {{"id", "any"}})->error(), "File too large (os error 27)");
  EXPECT_EQ(fs::file_size(history::history_path()), store::kMaxStoreBytes + 1);
  auto cleared = t.call("clear_history");
  EXPECT_TRUE(cleared->ok()) << cleared->error();
  EXPECT_EQ(read_file(history::history_path()), "[]");
  fs::remove(history::history_path());
  EXPECT_TRUE(t.call("clear_history")->ok()) << "a history that is gone can be cleared";
}

}  // namespace

namespace {

// The disk fills up in the middle of a write, after part of the new file is down: the temporary
// file is cut short and the change refused, never the store itself.
TEST(Faults, AWriteCutShortByAFullDiskLeavesTheStoredFileWhole) {
  TestApp t;
  t.setup();
  ASSERT_TRUE(t.call("add_snippet", {{"trigger", "sig"}, {"title", "S"}, {"body", "Regards"}})
                  ->ok());
  ASSERT_TRUE(history::add("kept", "whisper-tiny", false, 10));
  Json s = settings_to_json(Settings::defaults());
  ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  const std::string settings_before = read_file(settings::settings_path());
  const std::string history_before = read_file(history::history_path());
  const std::string snippets_before = read_file(snippets::snippets_path());

  const std::string big(64 * 1024, 'x');  // the new files are larger than the room left
  {
    wendro::testing::FileSizeLimit full(16 * 1024);
    constexpr const char* kFull = "File too large (os error 27)";
    s["hotkey"] = big;
    EXPECT_EQ(t.call("update_settings", {{"settings", s}})->error(), kFull);
    EXPECT_EQ(t.call("add_snippet", {{"trigger", "big"}, {"title", "B"}, {"body", big}})->error(),
              kFull);
    EXPECT_EQ(history::add(big, "whisper-tiny", false, 10).error(), kFull);
  }
  EXPECT_EQ(read_file(settings::settings_path()), settings_before);
  EXPECT_EQ(read_file(history::history_path()), history_before);
  EXPECT_EQ(read_file(snippets::snippets_path()), snippets_before);
  for (const auto& e : fs::directory_iterator(settings::settings_path().parent_path()))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // Room again: the same changes go through.
  EXPECT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  EXPECT_TRUE(history::add(big, "whisper-tiny", false, 10));
  EXPECT_EQ(history::load().size(), 2u);
}

}  // namespace

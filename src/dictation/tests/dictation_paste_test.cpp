// The clipboard paste and the selection copy against the fake target application, the frontmost
// application record (and the names the Linux backend knows), and the control verbs a headless
// run drives them with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <set>

#include "platform/fake/fake_platform.h"
#include "platform/linux/x11_workspace_linux.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/paste.h"
#include "src/store/modes.h"

namespace wendro {
namespace {

using platform::FakeDocument;
using platform::Json;
using platform::KeyStroke;

// The waits shortened, so a test runs in milliseconds; restored afterwards.
class Paste : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = paste::delays();
    paste::set_delays({std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                       std::chrono::milliseconds(5), std::chrono::milliseconds(1)});
  }
  void TearDown() override { paste::set_delays(saved_); }

  platform::FakeSeams& f() { return p_.fakes(); }

  // Pastes `text` on a thread of its own and returns once the paste has put it on the clipboard,
  // however late that thread is scheduled (a sleep alone would let a slow machine go on before
  // the paste began). `in_flight` is false when the paste had ended by then.
  std::thread paste_in_flight(const std::string& text, bool& in_flight) {
    auto pasted = std::make_shared<std::atomic<bool>>(false);
    std::thread paster([this, text, pasted] {
      EXPECT_TRUE(paste::paste_text(p_, text));
      *pasted = true;
    });
    in_flight = false;
    while (!*pasted && !(in_flight = f().clipboard.text() == text))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return paster;
  }

  platform::FakePlatform p_;
  paste::Delays saved_;
};

TEST_F(Paste, InsertsTheTextWithOneCommandVAndPutsTheUsersTextBack) {
  ASSERT_TRUE(f().clipboard.set_text("user's text"));
  f().keys.set_document({"Dear ", 5, 0});
  ASSERT_TRUE(paste::paste_text(p_, "Hello world."));
  EXPECT_EQ(f().keys.document().text, "Dear Hello world.");
  EXPECT_EQ(f().keys.sent(), (std::vector<KeyStroke>{{"V", {"Cmd"}}}));
  EXPECT_TRUE(f().keys.held().empty());
  EXPECT_EQ(f().clipboard.text(), "user's text");
}

TEST_F(Paste, WithoutTextOnTheClipboardTheNewTextStays) {
  // An image or nothing: only plain text is saved and restored.
  ASSERT_TRUE(paste::paste_text(p_, "dictated"));
  EXPECT_EQ(f().keys.document().text, "dictated");
  EXPECT_EQ(f().clipboard.text(), "dictated");
}

TEST_F(Paste, FailedKeySynthesisFallsBackToPostedEvents) {
  ASSERT_TRUE(f().clipboard.set_text("keep"));
  f().keys.fail_synthesis("synthesiser refused");
  ASSERT_TRUE(paste::paste_text(p_, "text"));
  EXPECT_EQ(f().keys.document().text, "text");
  EXPECT_EQ(f().keys.sent().size(), 1u);
  EXPECT_EQ(f().clipboard.text(), "keep");

  // Neither way works: no error, and the text waits on the clipboard for the user.
  f().keys.fail_posting("no event source");
  ASSERT_TRUE(paste::paste_text(p_, "second"));
  EXPECT_EQ(f().keys.document().text, "text");
  EXPECT_EQ(f().clipboard.text(), "second");
}

TEST_F(Paste, ClipboardFailuresAreReportedAndChangeNothing) {
  f().clipboard.fail_with("pasteboard busy");
  auto r = paste::paste_text(p_, "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to set clipboard: pasteboard busy");
  EXPECT_TRUE(f().keys.sent().empty());
  EXPECT_EQ(paste::copy_selection(p_), std::nullopt);
}

// An owner that never answers: its text cannot be read, so there is none to give back, and the
// paste and the copy go on without it.
TEST_F(Paste, AClipboardThatCannotBeReadHoldsNoPreviousText) {
  ASSERT_TRUE(f().clipboard.set_text("unreadable"));
  f().clipboard.fail_next_read("the owner did not answer");
  f().keys.set_document({"Dear ", 5, 0});
  ASSERT_TRUE(paste::paste_text(p_, "Hello."));
  EXPECT_EQ(f().keys.document().text, "Dear Hello.");
  EXPECT_EQ(f().clipboard.text(), "Hello.") << "nothing to restore";

  // The copy's own read of what was copied works again.
  ASSERT_TRUE(f().clipboard.set_text("unreadable"));
  f().clipboard.fail_next_read("the owner did not answer");
  f().keys.set_document({"one two", 4, 3});
  EXPECT_EQ(paste::copy_selection(p_), "two");
  EXPECT_EQ(f().clipboard.text(), "two") << "no previous text was put back";
}

TEST_F(Paste, CopyReadsTheSelectionAndLeavesNoTrace) {
  ASSERT_TRUE(f().clipboard.set_text("user's text"));
  f().keys.set_document({"one two three", 4, 3});
  EXPECT_EQ(paste::copy_selection(p_), "two");
  EXPECT_EQ(f().clipboard.text(), "user's text");
  EXPECT_EQ(f().keys.sent(), (std::vector<KeyStroke>{{"C", {"Cmd"}}}));

  // No selection: nothing copied, the user's text is back.
  f().keys.set_document({"one two three", 3, 0});
  EXPECT_EQ(paste::copy_selection(p_), std::nullopt);
  EXPECT_EQ(f().clipboard.text(), "user's text");

  // Clipboard without text before: the copied selection stays on it afterwards.
  ASSERT_TRUE(f().clipboard.clear());
  f().keys.set_document({"abc", 0, 3});
  EXPECT_EQ(paste::copy_selection(p_), "abc");
  EXPECT_EQ(f().clipboard.text(), "abc");
}

TEST_F(Paste, ACopyDuringAPasteNeverKeepsTheDictatedTextAsTheUsers) {
  // The paste holds the dictated text on the clipboard long enough to be seen there.
  paste::set_delays({std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                     std::chrono::milliseconds(200), std::chrono::milliseconds(5)});
  ASSERT_TRUE(f().clipboard.set_text("user's text"));
  f().keys.set_document({"selected", 0, 8});
  bool overlapped = false;
  std::thread paster = paste_in_flight("dictated", overlapped);
  auto copied = paste::copy_selection(p_);
  paster.join();
  EXPECT_TRUE(overlapped) << "the paste ended before the copy could start";
  EXPECT_EQ(f().clipboard.text(), "user's text");
  // The copy ran after the paste, on the pasted document.
  EXPECT_EQ(f().keys.document().text, "dictated");
  EXPECT_EQ(copied, std::nullopt);
}

// A quit (a signal at logout) ended the process in the middle of a paste, with the dictated text
// in place of the user's clipboard. The end waits for the paste in flight, which puts the user's
// text back, and no paste begins after it.
TEST_F(Paste, AQuitWaitsForThePasteInFlightAndGivesTheClipboardBack) {
  paste::set_delays({std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                     std::chrono::milliseconds(300), std::chrono::milliseconds(5)});
  ASSERT_TRUE(f().clipboard.set_text("user's text"));
  bool in_flight = false;
  std::thread paster = paste_in_flight("dictated", in_flight);
  paste::end_for_quit();
  EXPECT_TRUE(in_flight) << "the paste ended before the quit could begin";
  EXPECT_EQ(f().clipboard.text(), "user's text");
  EXPECT_EQ(f().keys.document().text, "dictated");

  auto later = paste::paste_text(p_, "too late");
  EXPECT_FALSE(later.ok());
  EXPECT_EQ(paste::copy_selection(p_), std::nullopt);
  EXPECT_EQ(f().clipboard.text(), "user's text");
  EXPECT_EQ(f().keys.document().text, "dictated");
  paster.join();
  paste::allow_after_quit();
}

TEST(FrontmostApp, RecordsOnlyWhatTheSystemTells) {
  platform::FakeWorkspace ws;
  struct Case {
    std::optional<platform::RunningApp> front;
    std::optional<FrontmostApp> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {platform::RunningApp{"com.apple.mail", "Mail", 7}, FrontmostApp{"com.apple.mail", "Mail"}},
      {platform::RunningApp{"", "Terminal", 8}, FrontmostApp{"", "Terminal"}},
      {platform::RunningApp{"org.x", "", 9}, FrontmostApp{"org.x", ""}},
      {platform::RunningApp{"", "", 10}, std::nullopt},
      // Not UTF-8: read as missing.
      {platform::RunningApp{"org.y", "\xFF\xFE", 11}, FrontmostApp{"org.y", ""}},
  };
  for (const auto& c : cases) {
    ws.set_frontmost(c.front);
    EXPECT_EQ(app_context::get_frontmost_app(ws), c.expected)
        << (c.front ? c.front->name : std::string("none"));
  }
  EXPECT_EQ(json::write_compact(to_json(FrontmostApp{"a.b", "N"})),
            R"({"bundleId":"a.b","name":"N"})");
}

// The built-in modes name macOS identifiers; on Linux the frontmost backend reports them for the
// applications it knows. A built-in identifier without a row would never switch on Linux unseen.
TEST(FrontmostApp, LinuxNamesOfBuiltInApplicationsSelectTheirModes) {
  std::set<std::string_view> known;
  for (const auto& app : platform::known_apps()) known.insert(app.identifier);
  for (const Mode& m : modes::builtin_defaults())
    for (const auto& id : m.app_rules) EXPECT_TRUE(known.count(id)) << m.id << ": " << id;

  auto mode_for = [](std::string_view linux_name) -> std::string {
    auto id = platform::known_app_identifier(linux_name);
    if (!id) return "";
    for (const Mode& m : modes::builtin_defaults())
      if (std::find(m.app_rules.begin(), m.app_rules.end(), *id) != m.app_rules.end()) return m.id;
    return "?";
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Chromium", "builtin-email"},  {"Google-chrome", "builtin-email"},
      {"Slack", "builtin-chat"},      {"TelegramDesktop", "builtin-chat"},
      {"obsidian", "builtin-notes"},  {"Code", "builtin-code"},
      {"jetbrains-pycharm-ce", "builtin-code"}, {"code.desktop", "builtin-code"},
      {"dev.zed.Zed", "builtin-code"}, {"Mousepad", ""}, {"XTerm", ""}, {"", ""},
  };
  for (const auto& [name, mode] : cases) EXPECT_EQ(mode_for(name), mode) << name;
}

TEST(FakeTarget, ControlVerbsDriveTheDocumentTheKeysAndTheFnKey) {
  platform::FakePlatform p;
  auto& c = *p.control();
  auto run = [&](const char* verb, Json args = Json::object()) {
    auto r = c.run(verb, args);
    EXPECT_TRUE(r.ok()) << verb << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  };
  run("set_document", {{"text", "héllo world"}, {"selectionStart", 7}, {"selectionLength", 5}});
  run("set_clipboard", {{"text", "there"}});
  ASSERT_TRUE(p.keys().key_down("Cmd"));
  ASSERT_TRUE(p.keys().click("V"));
  ASSERT_TRUE(p.keys().key_up("Cmd"));
  EXPECT_EQ(run("document"), (Json{{"text", "héllo there"}, {"selectionStart", 12},
                                   {"selectionLength", 0}}));
  // Backspace takes a whole character, not a byte.
  run("set_selection", {{"selectionStart", 3}});
  ASSERT_TRUE(p.keys().send({"Backspace", {}}));
  EXPECT_EQ(run("document")["text"], "hllo there");
  EXPECT_EQ(run("keys_sent").size(), 2u);
  EXPECT_FALSE(c.run("set_selection", {{"selectionStart", -1}}).ok());

  run("fail_keys", {{"error", "refused"}});
  EXPECT_FALSE(p.keys().click("V"));
  run("fail_keys", Json::object());
  EXPECT_TRUE(p.keys().click("V"));

  // A tap sees the Fn flag go down and up; other modifiers stay as they were.
  std::vector<std::uint64_t> seen;
  std::mutex m;  // guards seen
  std::thread tap([&] {
    (void)p.keyboard_tap().run(platform::TapEventKind::FlagsChanged,
                               [&](const platform::TapEvent& e) {
                                 std::lock_guard lock(m);
                                 seen.push_back(e.flags);
                               });
  });
  ASSERT_TRUE(p.fakes().keyboard_tap.wait_running(1, std::chrono::seconds(60)));
  run("tap_flags", {{"flags", platform::kFlagShift}});
  run("press_fn");
  run("release_fn");
  p.keyboard_tap().stop_all();
  tap.join();
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{platform::kFlagShift,
                                              platform::kFlagShift | platform::kFlagSecondaryFn,
                                              platform::kFlagShift}));
  run("refuse_keyboard_tap", {{"refused", true}});
  EXPECT_FALSE(p.keyboard_tap().run(platform::TapEventKind::FlagsChanged, [](auto&) {}));
}

}  // namespace
}  // namespace wendro

// The text expander end to end on the fake platform: the user types into the document of the
// application in front, the tap sees every key, and the expansion erases the trigger and pastes
// the snippet; the form path opens the snippet form and pastes into the application that was in
// front once the form's page submits it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "src/dictation/paste.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"
#include "src/tests/app_fixture.h"
#include "src/text_expander/text_expander.h"

namespace wendro {
namespace {

using platform::FakeDocument;
using platform::Json;
using platform::KeyStroke;
using testing::TestApp;
using namespace std::chrono_literals;

constexpr int kEditorPid = 42;
constexpr int kWendroPid = 7;
const platform::RunningApp kEditor{"com.example.editor", "Editor", kEditorPid};
const platform::RunningApp kWendro{"com.wendro.app", "Wendro", kWendroPid};

// Saturday, 1 March 2025, 21:05:30 UTC.
constexpr std::int64_t kNow = 1740863130;

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class Expansion : public ::testing::Test {
 public:
  void SetUp() override {
    saved_delays_ = paste::delays();
    saved_timing_ = text_expander::timing();
    paste::set_delays({1ms, 1ms, 2ms, 1ms});
    text_expander::set_timing({1ms, 0ms, 1ms, 1ms, 1ms, 2ms});
    t_.setup();
    auto& p = t_.fakes();
    p.keys_.connect_tap(&p.tap_);
    p.keys_.connect_workspace(&p.workspace_);
    p.workspace_.set_frontmost(kEditor);
    p.keys_.set_document_owner(kEditorPid);
    p.keys_.set_document({"Dear Ann,\n", 10, 0});
    ASSERT_TRUE(p.clipboard_.set_text("user's clipboard"));
    p.clock_.pin(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    ASSERT_TRUE(snippets::add("sig", "Signature", "Best regards, {date} {time}"));
    ASSERT_TRUE(snippets::add("meet", "Meeting", "Hello {name}, see you {day}. {date}"));
    ASSERT_TRUE(snippets::add("quote", "Quote", "> {clipboard}"));
    expander().start(app());
    ASSERT_TRUE(tap().wait_running(1, 60s));
  }
  void TearDown() override {
    EXPECT_TRUE(expander().wait_idle(60s));
    paste::set_delays(saved_delays_);
    text_expander::set_timing(saved_timing_);
  }

  const AppHandle& app() const { return t_.app(); }
  TextExpander& expander() { return *t_.state().text_expander; }
  platform::FakeKeyboardTap& tap() { return t_.fakes().tap_; }
  platform::FakeKeySynth& keys() { return t_.fakes().keys_; }
  std::string document() { return keys().document().text; }

  // Every key and everything it set off done.
  void settle() {
    ASSERT_TRUE(tap().wait_drained(60s));
    ASSERT_TRUE(expander().wait_idle(60s));
    ASSERT_TRUE(tap().wait_drained(60s));  // the expansion's own keys
  }
  void type(std::string_view text, std::vector<std::string> modifiers = {}) {
    tap().type_text(keys(), text, modifiers);
    settle();
  }
  void press(const std::string& key, std::vector<std::string> modifiers = {}) {
    ASSERT_TRUE(tap().press_key(keys(), {key, std::move(modifiers)}));
    settle();
  }
  std::vector<KeyStroke> backspaces(std::size_t n) {
    return std::vector<KeyStroke>(n, KeyStroke{"Backspace", {}});
  }

  TestApp t_;
  paste::Delays saved_delays_;
  text_expander::Timing saved_timing_;
};

TEST_F(Expansion, TypedTriggerBecomesTheSnippetAndTheClipboardIsRestored) {
  type("/sig ");
  EXPECT_EQ(document(), "Dear Ann,\nBest regards, 2025-03-01 21:05");
  auto sent = backspaces(5);  // the slash, three letters and the Space
  sent.push_back({"V", {"Cmd"}});
  EXPECT_EQ(keys().sent(), sent);
  EXPECT_EQ(t_.fakes().clipboard_.text(), "user's clipboard");
  EXPECT_EQ(expander().typed_text(), "");

  // The clipboard's text goes in as it is, placeholders and all.
  ASSERT_TRUE(t_.fakes().clipboard_.set_text("{date} {time}"));
  type(" /QUOTE ");
  EXPECT_EQ(document(), "Dear Ann,\nBest regards, 2025-03-01 21:05 > {date} {time}");
  EXPECT_EQ(t_.fakes().clipboard_.text(), "{date} {time}");
}

TEST_F(Expansion, NothingHappensUnlessTheTypedWordIsExactlySlashAndTrigger) {
  using Step = std::function<void(Expansion&)>;
  auto typed = [](std::string s, std::vector<std::string> m = {}) {
    return Step([s, m](Expansion& x) { x.type(s, m); });
  };
  auto key = [](std::string k, std::vector<std::string> m = {}) {
    return Step([k, m](Expansion& x) { x.press(k, m); });
  };
  auto click_at_end = Step([](Expansion& x) {
    x.tap().click(x.keys(), x.document().size());
    x.settle();
  });
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string document;  // what the user typed, as it stands
  } cases[] = {
      {"a longer word", {typed("/signature ")}, "/signature "},
      {"a prefix of the trigger", {typed("/si g ")}, "/si g "},
      {"after Return", {typed("/sig"), key("Return"), typed(" ")}, "/sig\n "},
      {"after an arrow key", {typed("/si"), key("Left"), key("Right"), typed("g ")}, "/sig "},
      {"after a click", {typed("/si"), click_at_end, typed("g ")}, "/sig "},
      {"after Escape", {typed("/sig"), key("Escape"), typed(" ")}, "/sig "},
      {"after Tab", {typed("/sig"), key("Tab"), typed(" ")}, "/sig\t "},
      {"Space with Command", {typed("/sig"), key("Space", {"Cmd"})}, "/sig"},
      {"Space with Control", {typed("/sig"), key("Space", {"Ctrl"})}, "/sig"},
      {"a stored slash", {typed("//slash ")}, "//slash "},
  };
  for (const auto& c : cases) {
    keys().set_document({"", 0, 0});
    keys().clear();
    press("Return");  // a fresh buffer for each case
    keys().set_document({"", 0, 0});
    for (const auto& step : c.steps) step(*this);
    EXPECT_EQ(document(), c.document) << c.name;
    EXPECT_TRUE(keys().sent().empty()) << c.name;
  }
}

TEST_F(Expansion, TriggersThatStillMatchAfterCorrectionsAndShortcuts) {
  struct Case {
    std::string name;
    std::function<void(Expansion&)> steps;
  } cases[] = {
      {"in capitals", [](Expansion& x) { x.type("/SIG "); }},
      {"glued to a word", [](Expansion& x) { x.type("regards/sig "); }},
      {"after a Backspace", [](Expansion& x) {
         x.type("/sgi");
         x.press("Backspace");
         x.press("Backspace");
         x.type("ig ");
       }},
      {"across a Command shortcut", [](Expansion& x) {
         x.type("/si");
         x.press("S", {"Cmd"});  // the application saves; the buffer is untouched
         x.type("g ");
       }},
  };
  for (const auto& c : cases) {
    keys().set_document({"", 0, 0});
    press("Return");
    keys().set_document({"", 0, 0});
    c.steps(*this);
    EXPECT_TRUE(document().ends_with("Best regards, 2025-03-01 21:05")) << c.name;
    EXPECT_EQ(document().find("sig"), std::string::npos) << c.name << ": " << document();
    EXPECT_EQ(document().find("/"), std::string::npos) << c.name << ": " << document();
  }
}

TEST_F(Expansion, TheFormOpensSizedForItsFieldsAndPastesIntoTheApplicationThatWasInFront) {
  type("/meet ");
  EXPECT_EQ(document(), "Dear Ann,\n");  // the trigger is erased, nothing pasted yet
  auto form = t_.window("snippet-form");
  ASSERT_EQ(form.label, "snippet-form");
  EXPECT_EQ(form.url, "snippets.html");
  EXPECT_EQ(form.title, "Fill Template");
  EXPECT_EQ(form.inner_size, (platform::PhysicalSize{400, 348}));  // 64 x 2 + 220
  EXPECT_TRUE(form.visible);
  EXPECT_TRUE(form.focused);
  EXPECT_TRUE(form.always_on_top);
  EXPECT_TRUE(form.transparent);
  EXPECT_FALSE(form.resizable);
  EXPECT_FALSE(form.decorations);

  auto data = t_.call("get_snippet_form_data", Json::object(), "snippet-form");
  EXPECT_EQ(data->result_text(),
            R"({"snippetId":"meet","title":"Meeting","body":"Hello {name}, see you {day}. {date}",)"
            R"("fields":["name","day"],"deleteCount":6})");

  // The form has the focus: our own application is in front while the user fills it in.
  t_.fakes().workspace_.set_frontmost(kWendro);
  auto submitted = t_.call("submit_snippet_form",
                           {{"values", {{"name", "Bob {date}"}, {"day", "Friday"}}}},
                           "snippet-form");
  ASSERT_TRUE(submitted->ok());
  settle();
  t_.shell().run_pending();  // the close is carried out on the main loop
  EXPECT_FALSE(t_.shell().has_window("snippet-form"));
  // The built-in placeholders are filled after the values: the "{date}" typed into a field too.
  EXPECT_EQ(document(), "Dear Ann,\nHello Bob 2025-03-01, see you Friday. 2025-03-01");
  EXPECT_EQ(t_.fakes().workspace_.activations(), (std::vector<int>{kEditorPid}));
  EXPECT_EQ(t_.fakes().clipboard_.text(), "user's clipboard");
  EXPECT_EQ(t_.call("get_snippet_form_data")->result_text(), "null");

  // A second submit finds nothing pending: nothing is pasted, nothing re-activated.
  keys().clear();
  EXPECT_TRUE(t_.call("submit_snippet_form", {{"values", Json::object()}})->ok());
  settle();
  EXPECT_TRUE(keys().sent().empty());
  EXPECT_EQ(t_.fakes().workspace_.activations().size(), 1u);
}

TEST_F(Expansion, EscapeAndCancelLeaveTheDocumentAsItWas) {
  type("/meet");
  press("Escape");
  type(" ");
  EXPECT_EQ(document(), "Dear Ann,\n/meet ");
  EXPECT_FALSE(t_.shell().has_window("snippet-form"));

  keys().set_document({"Dear Ann,\n", 10, 0});
  keys().clear();
  type("/meet ");
  ASSERT_TRUE(t_.shell().has_window("snippet-form"));
  t_.fakes().workspace_.set_frontmost(kWendro);
  EXPECT_TRUE(t_.call("cancel_snippet_form", Json::object(), "snippet-form")->ok());
  settle();
  t_.shell().run_pending();
  EXPECT_FALSE(t_.shell().has_window("snippet-form"));
  EXPECT_EQ(document(), "Dear Ann,\n");
  EXPECT_EQ(keys().sent(), backspaces(6));  // the trigger only; nothing pasted
  EXPECT_EQ(t_.fakes().workspace_.frontmost(), kEditor);
  EXPECT_EQ(t_.fakes().workspace_.activations(), (std::vector<int>{kEditorPid}));
  EXPECT_EQ(t_.call("get_snippet_form_data")->result_text(), "null");
  EXPECT_EQ(t_.fakes().clipboard_.text(), "user's clipboard");

  // The application is re-activated once: a second cancel finds no one to return to.
  EXPECT_TRUE(t_.call("cancel_snippet_form")->ok());
  EXPECT_EQ(t_.fakes().workspace_.activations().size(), 1u);
}

TEST_F(Expansion, OurOwnKeysNeverCountAsTypedText) {
  // Keys this process synthesises reach the tap too (a system-wide tap sees them); they are ours,
  // not the user's, also when they spell a trigger.
  for (const char* k : {"/", "s", "i", "g"}) ASSERT_TRUE(keys().click(k));
  ASSERT_TRUE(keys().click("Space"));
  settle();
  EXPECT_EQ(document(), "Dear Ann,\n/sig ");
  EXPECT_EQ(expander().typed_text(), "");

  // A tap that lags behind sees the expansion's Backspaces after the expansion has ended, and
  // after the keys a fast typist typed right behind the trigger: they must not erase those.
  tap().set_delay(20ms);
  tap().type_text(keys(), "/sig abcdefgh");
  settle();
  tap().set_delay(0ms);
  auto typed = expander().typed_text();
  ASSERT_TRUE(typed);
  EXPECT_TRUE(typed->ends_with("h")) << *typed;  // the first letters fell into the expansion
  keys().set_document({"", 0, 0});
  type(" /sig ");
  EXPECT_EQ(document(), " Best regards, 2025-03-01 21:05");
}

TEST_F(Expansion, SnippetChangesReachTheExpanderWithoutARestart) {
  auto added = t_.call("add_snippet", {{"trigger", "addr"}, {"title", "A"}, {"body", "1 Main St"}});
  ASSERT_TRUE(added->ok());
  type("/addr ");
  EXPECT_EQ(document(), "Dear Ann,\n1 Main St");
  ASSERT_TRUE(t_.call("remove_snippet", {{"id", added->result()["id"]}})->ok());
  type(" /addr ");
  EXPECT_EQ(document(), "Dear Ann,\n1 Main St /addr ");
}

TEST_F(Expansion, AThousandExpansionsLeaveMemoryFlatAndEveryDocumentRight) {
  // No pacing: the point is the thousand rounds, not the target application's timing.
  paste::set_delays({0ms, 0ms, 0ms, 0ms});
  text_expander::set_timing({0ms, 0ms, 0ms, 0ms, 0ms, 0ms});
  const std::string expansion = "Best regards, 2025-03-01 21:05";
  [[maybe_unused]] std::size_t before = 0;
  for (int i = 0; i < 1000; ++i) {
    if (i == 100) before = resident_bytes();  // after the allocator and thread caches warmed up
    keys().set_document({"Dear Ann,\n", 10, 0});
    keys().clear();
    type("/sig ");
    ASSERT_EQ(document(), "Dear Ann,\n" + expansion) << "expansion " << i;
    ASSERT_EQ(keys().sent().size(), 6u) << "expansion " << i;
  }
  EXPECT_EQ(t_.fakes().clipboard_.text(), "user's clipboard");
  EXPECT_EQ(expander().typed_text(), "");
  [[maybe_unused]] const std::size_t after = resident_bytes();
#ifndef WENDRO_SANITIZERS  // AddressSanitizer keeps freed blocks aside; its leak check stands in
  EXPECT_LT(after, before + 4 * 1024 * 1024) << before << " -> " << after;
#endif
  // No thread of the expander holds the application any more.
  EXPECT_EQ(app().handle_count(), 2);
}

// ---- start-up

// Waits until the log file holds `text` (the tap thread logs from its own thread); the minute
// is a bound against a hang only.
bool log_shows(const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    log::flush();
    std::ifstream in(log::file_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void complete_onboarding() {
  Settings s;
  s.onboarding_complete = true;
  s.active_mode_id = "builtin-code";  // no language-model preload
  ASSERT_TRUE(settings::save(s));
}

TEST(ExpanderStartup, StartsAfterOnboardingOrFromShowOverlayAndTheTapStartsOnce) {
  {
    TestApp t;
    t.setup();  // first launch: nothing listens
    EXPECT_EQ(t.state().text_expander->typed_text(), std::nullopt);
    EXPECT_EQ(t.fakes().tap_.running(), 0);
    ASSERT_TRUE(snippets::add("sig", "S", "x"));
    EXPECT_TRUE(t.call("add_snippet", {{"trigger", "b"}, {"title", ""}, {"body", ""}})->ok());
    EXPECT_EQ(t.state().text_expander->cached_snippet_count(), std::nullopt);

    ASSERT_TRUE(t.call("show_overlay")->ok());  // the last onboarding step
    ASSERT_TRUE(t.fakes().tap_.wait_running(1, 60s));
    EXPECT_EQ(t.state().text_expander->cached_snippet_count(), 2u);
    t.fakes().tap_.type_text(t.fakes().keys_, "/s");
    ASSERT_TRUE(t.fakes().tap_.wait_drained(60s));
    EXPECT_EQ(t.state().text_expander->typed_text(), "/s");

    // Again: a fresh state, the same tap.
    ASSERT_TRUE(t.call("show_overlay")->ok());
    EXPECT_EQ(t.state().text_expander->typed_text(), "");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(t.fakes().tap_.running(), 1);
  }
  {
    TestApp t;
    complete_onboarding();
    t.setup();
    ASSERT_TRUE(t.fakes().tap_.wait_running(1, 60s));
    EXPECT_EQ(t.state().text_expander->typed_text(), "");
  }
}

TEST(ExpanderStartup, ARefusedTapIsNotTriedAgainUntilRestart) {
  TestApp t;
  t.setup();
  t.fakes().tap_.refuse(true);
  ASSERT_TRUE(t.call("show_overlay")->ok());
  EXPECT_TRUE(log_shows("Text expander: CGEvent tap failed (accessibility permissions?)"));
  t.fakes().tap_.refuse(false);  // the permission is granted later
  ASSERT_TRUE(t.call("show_overlay")->ok());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(t.fakes().tap_.running(), 0);
}

}  // namespace
}  // namespace wendro

/*
 * Checks the list of modes kept in modes.json: its exact text, the built-in modes, the repairs
 * made while loading, and adding, changing, removing and finding modes. Tests fill the file
 * through the modes functions or write text into it directly, then look at both the returned list
 * and the file. Both matter because load can write too: it creates a missing file and stores
 * repairs. Each test makes its TempHome before the first modes call, so that the path leads into a
 * folder of its own.
 */
#include "src/store/modes.h"

#include <gtest/gtest.h>

#include <thread>

#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

namespace {

// Keeps the order, so comparing the result also checks the order of the list, and a mismatch
// prints short ids instead of whole modes.
std::vector<std::string> ids(const std::vector<Mode>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// The last field, is_builtin, is false, so the repairs meant for built-in modes leave such a mode
// alone, even if its id is that of a built-in.
Mode user_mode(std::string id, std::string icon, std::vector<std::string> rules = {}) {
  return Mode{std::move(id), "Mine", std::move(icon),  ModeEnhancement::Custom,
              "prompt",      "",     std::move(rules), false};
}

// The order counts: tests pick built-ins by index (1 is email, 2 is chat, 4 is code), and a lookup
// by app goes through the list from the front.
const std::vector<std::string> kBuiltinIds = {"builtin-default", "builtin-email", "builtin-chat",
                                              "builtin-notes", "builtin-code"};

}  // namespace

// The whole file is compared, which fixes the key order, the indent of two spaces and the absence
// of a final line break. An empty rule list is still written, as [].
TEST(Modes, WrittenByteExact) {
  TempHome home;
  std::vector<Mode> list = {
      Mode{"m1",
           "Mine \"quoted\"",
           "mic",
           ModeEnhancement::Custom,
           "Line\nbreak",
           "Alt+1",
           {},
           false},
      Mode{"m2", "Code", "code", ModeEnhancement::Off, "", "", {"a.b", "c.d"}, true},
  };
  ASSERT_TRUE(modes::save_all(list).ok());
  EXPECT_EQ(read_file(modes::modes_path()), R"([
  {
    "id": "m1",
    "name": "Mine \"quoted\"",
    "icon": "mic",
    "enhancement": "custom",
    "prompt": "Line\nbreak",
    "hotkey": "Alt+1",
    "appRules": [],
    "isBuiltin": false
  },
  {
    "id": "m2",
    "name": "Code",
    "icon": "code",
    "enhancement": "off",
    "prompt": "",
    "hotkey": "",
    "appRules": [
      "a.b",
      "c.d"
    ],
    "isBuiltin": true
  }
])");
  // Saving replaces the whole file, so nothing of the two earlier modes remains.
  ASSERT_TRUE(modes::save_all({}).ok());
  EXPECT_EQ(read_file(modes::modes_path()), "[]");
}

// The first load in an empty home returns the built-ins and also stores them, so list and file
// have to agree. Settings behave differently: loading them without a file creates nothing.
TEST(Modes, MissingFileGivesTheBuiltinsAndWritesThem) {
  TempHome home;
  auto list = modes::load();
  EXPECT_EQ(ids(list), kBuiltinIds);
  EXPECT_EQ(list, modes::builtin_defaults());
  std::string text = read_file(modes::modes_path());
  EXPECT_EQ(text, json::write_pretty(modes_to_json(list)));
  // The chat prompt holds an em dash, written unescaped.
  EXPECT_NE(
      text.find(
          "\"prompt\": \"Fix grammar and remove filler words. Keep the message short, casual, "
          "and conversational \xE2\x80\x94 no overly formal punctuation. Output only the "
          "corrected text. /no_think\",\n"),
      std::string::npos);
  EXPECT_EQ(list[0].enhancement, ModeEnhancement::Full);
  EXPECT_EQ(list[4].enhancement, ModeEnhancement::Off);
  EXPECT_EQ(list[4].app_rules.size(), 10u);
  EXPECT_EQ(list[2].app_rules.back(), "com.microsoft.teams");
}

// A file can be damaged in two ways: the text is not JSON, or it is JSON that does not make a list
// of modes. Either way load returns the built-ins, and the old text stays in modes.json.corrupt,
// byte for byte.
TEST(Modes, DamagedFilesGiveTheBuiltinsAndAreKeptAside) {
  // Both isBuiltin and the closing brace are left off, so that each case can add its own ending.
  // With just "}" the record lacks isBuiltin; with a second "enhancement" it has a duplicate.
  const std::string good =
      R"({"id":"x","name":"n","icon":"i","enhancement":"off","prompt":"","hotkey":"")";
  struct Case {
    std::string text;
    std::string message;  // of the record reader, when the text is valid JSON
  } cases[] = {
      {"", ""},
      {"[{]", ""},
      {"[" + good + "}]", "missing field `isBuiltin`"},
      {"[" + good + R"(,"isBuiltin":false,"enhancement":"off"}])", "duplicate field `enhancement`"},
      {R"([{"id":"x","name":"n","icon":"i","enhancement":"Full","prompt":"","hotkey":"","isBuiltin":false}])",
       "unknown variant `Full`, expected one of `off`, `punctuation`, `full`, `custom`"},
      {"[" + good + R"(,"isBuiltin":false,"appRules":"com.a"}])",
       "invalid type: string \"com.a\", expected a sequence"},
      {"[" + good + R"(,"isBuiltin":false,"appRules":[1]}])",
       "invalid type: integer `1`, expected a string"},
      {R"({"modes":[]})", ""},
  };
  for (const auto& c : cases) {
    // An empty message marks inputs without a first record to read: broken JSON, or an object
    // where the list should be.
    if (!c.message.empty()) {
      auto v = json::parse(c.text);
      ASSERT_TRUE(v.ok());
      auto m = mode_from_json(v->items.at(0));
      ASSERT_FALSE(m.ok()) << c.text;
      EXPECT_EQ(m.error(), c.message);
    }
    // A new home for each case, so that a copy kept by the case before cannot pass for this one's.
    TempHome home;
    write_file(modes::modes_path(), c.text);
    EXPECT_EQ(ids(modes::load()), kBuiltinIds) << c.text;
    EXPECT_EQ(read_file(home.data_dir() / "modes.json.corrupt"), c.text);
    // A following add writes the built-ins plus the new mode; the copy stays.
    auto added = modes::add("New", "mic", ModeEnhancement::Off, "", "", {});
    ASSERT_TRUE(added.ok());
    auto after = modes::load();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after.back().id, added->id);
    EXPECT_EQ(read_file(home.data_dir() / "modes.json.corrupt"), c.text);
  }
}

// Emoji icons become icon names. A built-in with an empty icon gets its own icon back, and default
// app rules it lacks are appended after the stored ones. A name or prompt the user changed is
// kept. The checks below go by position in the stored list.
TEST(Modes, LoadRepairsLegacyIconsAndBuiltins) {
  TempHome home;
  Mode email = modes::builtin_defaults()[1];
  email.name = "My mail";
  email.prompt = "my prompt";
  email.icon = "";
  // Chrome is one of the three default rules of the email mode and com.other.app is not. The
  // repair keeps both in front and appends just the two missing defaults, which makes four rules
  // with no duplicate.
  email.app_rules = {"com.other.app", "com.google.Chrome"};
  Mode chat = modes::builtin_defaults()[2];
  chat.app_rules = {"com.apple.MobileSMS"};
  std::vector<Mode> stored = {
      user_mode("u1", "\xF0\x9F\x93\x9D"),          // memo
      user_mode("u2", "\xE2\x9C\x8D\xEF\xB8\x8F"),  // writing hand + VS16
      user_mode("u3", "\xE2\x9C\x8D"),              // writing hand alone: not in the table
      user_mode("builtin-email", "", {"x.y"}),      // not built-in: left alone
      email,
      chat,
      modes::builtin_defaults()[0],
  };
  ASSERT_TRUE(modes::save_all(stored).ok());

  auto list = modes::load();
  ASSERT_EQ(list.size(), stored.size());  // builtin-notes and builtin-code stay missing
  EXPECT_EQ(list[0].icon, "pen");
  EXPECT_EQ(list[1].icon, "pen");
  EXPECT_EQ(list[2].icon, "\xE2\x9C\x8D");
  // The empty icon and the single rule "x.y" are still there: the is_builtin flag decides about
  // the repair, not the id.
  EXPECT_EQ(list[3], stored[3]);
  EXPECT_EQ(list[4].icon, "mail");
  EXPECT_EQ(list[4].name, "My mail");
  EXPECT_EQ(list[4].prompt, "my prompt");
  EXPECT_EQ(list[4].app_rules,
            (std::vector<std::string>{"com.other.app", "com.google.Chrome", "com.apple.mail",
                                      "com.microsoft.outlook"}));
  EXPECT_EQ(list[5].app_rules.front(), "com.apple.MobileSMS");
  EXPECT_EQ(list[5].app_rules.size(), 7u);
  // The repaired list was written back.
  EXPECT_EQ(read_file(modes::modes_path()), json::write_pretty(modes_to_json(list)));

  // The non-built-in "builtin-email" comes first, so it is not protected from removal; every mode
  // with that id goes, and the built-in is not added again.
  EXPECT_TRUE(modes::remove("builtin-email").ok());
  EXPECT_FALSE(modes::get_by_id("builtin-email").has_value());
  // Two of the seven stored modes shared the id, so five are left.
  EXPECT_EQ(modes::load().size(), stored.size() - 2);
}

TEST(Modes, NothingToRepairWritesNothing) {
  TempHome home;
  // A mode without appRules and an undeclared key: read as an empty list; no repair is due, so the
  // file keeps its text until the next change.
  std::string text =
      R"([{"id":"u","name":"n","icon":"mic","enhancement":"full","prompt":"","hotkey":"",)"
      R"("isBuiltin":false,"extra":1}])";
  write_file(modes::modes_path(), text);
  auto list = modes::load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].app_rules.empty());
  // Any rewrite would show here, because the writer would spread this single line over several and
  // drop "extra".
  EXPECT_EQ(read_file(modes::modes_path()), text);
  // A change writes the list anew from the fields of Mode, so appRules now appears and the
  // undeclared key is lost.
  ASSERT_TRUE(modes::update("u", "n2", "mic", ModeEnhancement::Full, "", "", {}).ok());
  std::string written = read_file(modes::modes_path());
  EXPECT_NE(written.find("\"appRules\": [],"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
}

// The update itself returns the mode with the single rule it was given. The next read finds two
// default rules and the icon missing and restores them, so a default rule cannot be taken from a
// built-in for good. Hotkey and enhancement are not part of the repair and keep their new values.
TEST(Modes, RulesTakenFromABuiltinComeBack) {
  TempHome home;
  modes::load();
  auto updated = modes::update("builtin-email", "Email", "", ModeEnhancement::Off, "", "Alt+E",
                               {"com.apple.mail"});
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated->app_rules.size(), 1u);
  // The update call has no argument for this flag; it is carried over from the stored mode.
  EXPECT_TRUE(updated->is_builtin);
  auto again = modes::get_by_id("builtin-email");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->app_rules.size(), 3u);
  EXPECT_EQ(again->icon, "mail");
  EXPECT_EQ(again->hotkey, "Alt+E");
  EXPECT_EQ(again->enhancement, ModeEnhancement::Off);
}

TEST(Modes, FindByBundleId) {
  TempHome home;
  EXPECT_FALSE(modes::find_mode_for_bundle_id("").has_value());
  EXPECT_FALSE(fs::exists(modes::modes_path()));  // "" does not even read the file
  // The email mode has the rule com.apple.mail in lower case, so this shows that matching respects
  // case.
  EXPECT_FALSE(modes::find_mode_for_bundle_id("com.apple.Mail").has_value());
  ASSERT_TRUE(modes::add("Browser", "globe", ModeEnhancement::Off, "", "",
                         {"com.google.Chrome", "org.mozilla.firefox"})
                  .ok());
  // Both the email mode and the new one list Chrome. The first match in the list wins, and since
  // add appends at the end, the built-in is found. For Firefox no earlier mode matches.
  EXPECT_EQ(modes::find_mode_for_bundle_id("com.google.Chrome")->id, "builtin-email");
  EXPECT_EQ(modes::find_mode_for_bundle_id("org.mozilla.firefox")->name, "Browser");
  EXPECT_EQ(modes::find_mode_for_bundle_id("dev.zed.Zed")->id, "builtin-code");
}

TEST(Modes, AddUpdateRemove) {
  TempHome home;
  // Neither a name nor an icon is required.
  auto added = modes::add("", "", ModeEnhancement::Punctuation, "", "Alt+Space", {});
  ASSERT_TRUE(added.ok());
  // A UUID in text form has 32 hex digits and four hyphens. Index 14 is the first digit of the
  // third group, which holds the version.
  EXPECT_EQ(added->id.size(), 36u);
  EXPECT_EQ(added->id[14], '4');  // version 4
  EXPECT_FALSE(added->is_builtin);
  EXPECT_EQ(modes::load().back(), *added);

  EXPECT_EQ(modes::remove("builtin-default").error(), "Built-in modes cannot be deleted");
  EXPECT_EQ(modes::remove("nope").error(), "Mode not found");
  EXPECT_EQ(modes::update("nope", "n", "i", ModeEnhancement::Off, "", "", {}).error(),
            "Mode not found");
  // The refused calls changed nothing: five built-ins and the added mode are still there.
  EXPECT_EQ(modes::load().size(), 6u);

  ASSERT_TRUE(modes::remove(added->id).ok());
  EXPECT_EQ(ids(modes::load()), kBuiltinIds);
}

// An add reads the list, appends to it and writes it back. These steps must not interleave between
// threads, or two of them would start from the same list and the later write would lose the
// other's mode. Five built-ins and 4 * 10 added modes make 45.
TEST(Modes, ConcurrentAddsLoseNothing) {
  TempHome home;
  modes::load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value, since the loop changes it while the thread is already
    // running.
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            modes::add("m" + std::to_string(t * 100 + i), "mic", ModeEnhancement::Off, "", "", {})
                .ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(modes::load().size(), 45u);
}

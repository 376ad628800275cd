// The text expander's parts that need no application: the typed buffer, trigger matching, the
// placeholders and the form's payload and size.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/fake/fakes.h"
#include "src/text_expander/text_expander.h"
#include "src/text_expander/placeholders.h"
#include "src/text_expander/trigger_match.h"
#include "src/text_expander/typed_buffer.h"

namespace wendro::text_expander {
namespace {

using Lens = std::vector<std::size_t>;

void type(TypedBuffer& b, std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = event_to_char(utf8.substr(i));
    ASSERT_TRUE(c);
    std::size_t n = *c < 0x80 ? 1 : *c < 0x800 ? 2 : *c < 0x10000 ? 3 : 4;
    if (*c == ' ') {
      b.append_space();
    } else {
      b.append(*c);
    }
    i += n;
  }
}

TEST(TypedBuffer, KeepsCharactersWithTheirLengthsAndBackspacesOneCharacter) {
  TypedBuffer b;
  type(b, "a\xC3\xA9\xF0\x9F\x98\x80");  // a, é, an emoji outside the BMP
  EXPECT_EQ(b.text(), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(b.char_lens(), (Lens{1, 2, 4}));
  b.backspace();
  EXPECT_EQ(b.text(), "a\xC3\xA9");
  b.backspace();
  b.backspace();
  b.backspace();  // nothing left: no change
  EXPECT_EQ(b.text(), "");
  EXPECT_TRUE(b.char_lens().empty());

  // Control characters (a Return's "\r", DEL, C1 controls) are never kept.
  for (char32_t c : {U'\r', U'\x1b', U'\x7f', U'\x85', U'\x9f'}) b.append(c);
  EXPECT_EQ(b.text(), "");
  b.append(U'\xa0');  // the first character past the C1 controls
  EXPECT_EQ(b.char_lens(), (Lens{2}));
}

TEST(TypedBuffer, TrimsToTheLastHundredBytesOnCharacterBoundaries) {
  TypedBuffer ascii;
  for (int i = 0; i < 151; ++i) ascii.append(U'a' + (i % 26));
  EXPECT_EQ(ascii.text().size(), 100u);
  EXPECT_EQ(ascii.text().back(), 'a' + 150 % 26);
  // After a trim Backspace reaches only what is typed next.
  ascii.backspace();
  EXPECT_EQ(ascii.text().size(), 100u);
  ascii.append(U'x');
  ascii.backspace();
  EXPECT_EQ(ascii.text().size(), 100u);

  // A three-byte character straddling the cut stays whole: 101 or 102 bytes remain.
  TypedBuffer wide;
  for (int i = 0; i < 49; ++i) wide.append(U'\u20ac');  // 147 bytes of euro signs
  wide.append(U'a');
  wide.append(U'b');
  wide.append(U'c');
  wide.append(U'd');  // 151
  EXPECT_GE(wide.text().size(), 100u);
  EXPECT_LE(wide.text().size(), 103u);
  EXPECT_EQ(static_cast<unsigned char>(wide.text()[0]), 0xE2);  // the start of a euro sign
  EXPECT_EQ(wide.text().substr(wide.text().size() - 4), "abcd");

  // Spaces never trim; the next typed character does.
  TypedBuffer spaces;
  for (int i = 0; i < 150; ++i) spaces.append(U'a');
  for (int i = 0; i < 30; ++i) spaces.append_space();
  EXPECT_EQ(spaces.text().size(), 180u);
  spaces.append(U'b');
  EXPECT_EQ(spaces.text().size(), 100u);
}

TEST(TypedBuffer, EventTextGivesItsFirstWholeCharacter) {
  struct Case {
    std::string text;
    std::optional<char32_t> expected;
  } cases[] = {
      {"", std::nullopt},                        // a dead key
      {"a", U'a'},
      {"\xC3\xA9x", U'\u00e9'},                  // only the first character counts
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"\xED\xA0\x80", std::nullopt},            // a lone surrogate
      {"\xFF", std::nullopt},
      {"\xE2\x82", std::nullopt},                // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(event_to_char(c.text), c.expected) << c.text;
}

TEST(TriggerMatch, EverythingAfterTheLastSlashMustBeATrigger) {
  const std::vector<Snippet> snippets = {
      {"1", "sig", "Signature", "Best regards"},
      {"2", "SIG", "Shadowed", "never chosen"},
      {"3", "/slash", "Stored with a slash", "x"},
      {"4", "two words", "With a space", "x"},
      {"5", "caf\xC3\xA9", "Accented", "Coffee {size} {Name} {date}"},
      {"6", " pad", "Leading space", "x"},
      {"7", "Addr", "Stored capitalised", "x"},
      {"8", "\xC3\x9C" "ber", "Stored with a capital umlaut", "x"},
  };
  struct Case {
    std::string typed;
    std::optional<std::string> id;
    std::size_t delete_count;
  } cases[] = {
      {"/SIG", "1", 4},                 // letter case is ignored; the first of equal triggers wins
      {"word/sig", "1", 4},             // text before the slash does not matter
      {"/sig/sig", "1", 4},             // only the last slash counts
      {"/si", std::nullopt, 0},
      {"/si sig", std::nullopt, 0},     // a space after the slash
      {"/signature", std::nullopt, 0},  // a longer word
      {"sig", std::nullopt, 0},
      {"/", std::nullopt, 0},
      {"//slash", std::nullopt, 0},     // a stored slash never matches
      {"/two words", "4", 10},          // a Space typed after "/two" joins the buffer
      {"/pad", std::nullopt, 0},        // no trimming
      {"/CAF\xC3\x89", "5", 5},         // one Backspace per typed character
      {"/addr", "7", 5},                // the stored trigger's case is ignored too
      {"/\xC3\xBC" "ber", "8", 5},
  };
  for (const auto& c : cases) {
    auto m = find_trigger_match(c.typed, snippets);
    ASSERT_EQ(m.has_value(), c.id.has_value()) << c.typed;
    if (!m) continue;
    EXPECT_EQ(m->snippet.id, *c.id) << c.typed;
    EXPECT_EQ(m->delete_count, c.delete_count) << c.typed;
  }
  auto form = find_trigger_match("/caf\xC3\xA9", snippets);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->fields, (std::vector<std::string>{"size", "Name"}));
  EXPECT_EQ(form->snippet.body, "Coffee {size} {Name} {date}");  // filled later, not here
}

class Placeholders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saturday, 1 March 2025, 21:05:30 UTC.
    clock_.pin(std::chrono::system_clock::time_point(std::chrono::seconds(1740863130)));
  }
  PlaceholderSources sources() { return {clock_, clipboard_}; }
  platform::FakeClock clock_;
  platform::FakeClipboard clipboard_;
};

TEST_F(Placeholders, BuiltInsAreFilledInTheirExactLowerCaseForms) {
  ASSERT_TRUE(clipboard_.set_text("abc"));
  struct Case {
    std::string body, expected;
  } cases[] = {
      {"{date}", "2025-03-01"},
      {"{time}", "21:05"},
      {"{clipboard} and {clipboard}", "abc and abc"},
      {"{Date} {TIME} {clip board}", "{Date} {TIME} {clip board}"},
      {"{{date}} {date", "{2025-03-01} {date"},
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(process_placeholders(c.body, sources()), c.expected);

  clock_.set_utc_offset(std::chrono::hours(3));  // local time is what counts: past midnight
  EXPECT_EQ(process_placeholders("{date} {time}", sources()), "2025-03-02 00:05");
}

TEST_F(Placeholders, ClipboardTextGoesInAsItIsAndAFailedClipboardGivesNothing) {
  ASSERT_TRUE(clipboard_.set_text("see {date} and {clipboard}"));
  EXPECT_EQ(process_placeholders("[{clipboard}] {date}", sources()),
            "[see {date} and {clipboard}] 2025-03-01");
  ASSERT_TRUE(clipboard_.clear());
  EXPECT_EQ(process_placeholders("[{clipboard}]", sources()), "[]");
  clipboard_.fail_with("pasteboard busy");
  EXPECT_EQ(process_placeholders("[{clipboard}]", sources()), "[]");
  // Nothing is read for a placeholder that is not there: the failing clipboard is not asked.
  EXPECT_EQ(process_placeholders("{date}", sources()), "2025-03-01");
}

TEST_F(Placeholders, FormValuesFirstThenTheBuiltIns) {
  ASSERT_TRUE(clipboard_.set_text("{name}"));
  const std::map<std::string, std::string> values = {
      {"NAME", "Ann {date}"}, {"day", "{clipboard}"}, {"first name", "H\xC3\xA9l\xC3\xA8ne"}};
  struct Case {
    std::string body, expected;
  } cases[] = {
      // a built-in placeholder typed into a field is filled; the clipboard's text is not searched
      {"Hi {name}, {Day}!", "Hi Ann 2025-03-01, {name}!"},
      {"{clipboard} {date}", "{name} 2025-03-01"},
      {"{{name}}", "{Ann 2025-03-01}"},
      {"{First Name} {missing} {}", "H\xC3\xA9l\xC3\xA8ne {missing} {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_snippet(c.body, values, sources()), c.expected);
  EXPECT_EQ(fill_snippet("{date}", {}, sources()), "2025-03-01");
}

// The built-in placeholders go through the snippets' one scan: megabytes of "{" before one take
// milliseconds, not minutes (the bound is generous).
TEST_F(Placeholders, ABuiltInAfterMegabytesOfBraces) {
  ASSERT_TRUE(clipboard_.set_text("abc"));
  const std::string braces(3u << 20, '{');
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(process_placeholders(braces + "date}", sources()) ==
              braces.substr(1) + "2025-03-01");
  EXPECT_TRUE(fill_snippet(braces + "clipboard} {" + braces, {{"x", "y"}}, sources()) ==
              braces.substr(1) + "abc {" + braces);
  // The second pass over what a value brought in is linear too.
  EXPECT_TRUE(fill_snippet("{x}", {{"x", braces + "date}"}}, sources()) ==
              braces.substr(1) + "2025-03-01");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
}

TEST(SnippetForm, PayloadKeysAndWindowHeight) {
  FormPayload form{"meet", "Meeting", "Hi {a} {b} {c}", {"a", "b", "c"}, 6};
  EXPECT_EQ(to_json(form).dump(),
            R"({"snippetId":"meet","title":"Meeting","body":"Hi {a} {b} {c}",)"
            R"("fields":["a","b","c"],"deleteCount":6})");
  struct Case {
    std::optional<std::size_t> fields;
    double height;
  } cases[] = {{std::nullopt, 284}, {0, 220}, {1, 284}, {3, 412}, {4, 476}, {5, 500}, {8, 500}};
  for (const auto& c : cases) {
    std::optional<FormPayload> f;
    if (c.fields) f = FormPayload{"t", "", "", std::vector<std::string>(*c.fields, "x"), 1};
    EXPECT_EQ(form_height(f), c.height);
  }
}

}  // namespace
}  // namespace wendro::text_expander

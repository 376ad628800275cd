/*
 * Checks the dictation history end to end: entries are saved, loaded, added and removed through
 * real files, and the bytes, mode and order on disk are compared with fixed expectations. Tests
 * that touch files set up a TempHome before the first history call, because the store looks its
 * folder up afresh at each use; the timestamp test works in memory alone. Together they pin the
 * text form of times, the cap of fifty entries, and two ways bad data is treated: a time that
 * cannot be written back costs one entry, a missing field sets the whole file aside.
 */
#include "src/store/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::file_mode;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;

namespace {

// 2025-03-01T08:00:00Z
constexpr std::int64_t kMarch1 = 1740816000;

HistoryEntry entry(std::string id, std::int64_t secs, std::uint32_t nanos = 0) {
  return HistoryEntry{std::move(id), "text " + std::to_string(secs), "parakeet-tdt-0.6b-v3",
                      false,         Timestamp{secs, nanos},         1200};
}

// Newest first, the order the history file keeps: e0 is at kMarch1 and each further entry one
// second older, so the last id is the one a cut drops first.
std::vector<HistoryEntry> entries(int n) {
  std::vector<HistoryEntry> out;
  for (int i = 0; i < n; ++i) out.push_back(entry("e" + std::to_string(i), kMarch1 - i));
  return out;
}

}  // namespace

TEST(History, WrittenByteExactAndOwnerOnly) {
  TempHome home;
  std::vector<HistoryEntry> list = {
      HistoryEntry{"a1", "Hello \"world\"\n", "whisper-base", true, Timestamp{kMarch1, 123000000},
                   4500},
      HistoryEntry{"a0", "", "parakeet-tdt-0.6b-v3", false, Timestamp{kMarch1 - 60, 0}, 0},
  };
  ASSERT_TRUE(history::save(list).ok());
  EXPECT_EQ(read_file(history::history_path()), R"([
  {
    "id": "a1",
    "text": "Hello \"world\"\n",
    "engineId": "whisper-base",
    "enhanced": true,
    "timestamp": "2025-03-01T08:00:00.123Z",
    "durationMs": 4500
  },
  {
    "id": "a0",
    "text": "",
    "engineId": "parakeet-tdt-0.6b-v3",
    "enhanced": false,
    "timestamp": "2025-03-01T07:59:00Z",
    "durationMs": 0
  }
])");
  // write_file() gives the new file the old one's mode unless WriteMode::force is set, so without
  // force the 0644 set below would survive the next save.
  EXPECT_EQ(file_mode(history::history_path()), 0600u);
  EXPECT_EQ(history::load(), list);

  // A file that others could read before is narrowed at the next write.
  fs::permissions(history::history_path(), fs::perms(0644));
  ASSERT_TRUE(history::save({}).ok());
  EXPECT_EQ(read_file(history::history_path()), "[]");
  EXPECT_EQ(file_mode(history::history_path()), 0600u);
}

TEST(History, TimestampText) {
  // The fraction is written with 0, 3, 6 or 9 digits, the shortest that loses nothing: 100000000
  // ns gives ".100", 1000 ns gives ".000001". The rows at -1 and 951782400 cover a time before
  // 1970 and the leap day of a century year.
  struct Format {
    Timestamp t;
    const char* text;
  } formats[] = {
      {{kMarch1, 0}, "2025-03-01T08:00:00Z"},
      {{kMarch1, 100000000}, "2025-03-01T08:00:00.100Z"},
      {{kMarch1, 123456000}, "2025-03-01T08:00:00.123456Z"},
      {{kMarch1, 123456789}, "2025-03-01T08:00:00.123456789Z"},
      {{kMarch1, 1000}, "2025-03-01T08:00:00.000001Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(f.t.to_rfc3339(), f.text);
    auto back = Timestamp::parse_rfc3339(f.text);
    ASSERT_TRUE(back.ok()) << f.text << ": " << back.error();
    EXPECT_EQ(*back, f.t);
  }

  // Accepted on reading but not written in this form, except for the last row. An offset is
  // subtracted: 10:00 at +02:00 and 03:30 at -04:30 are both 08:00 UTC. A tenth fraction digit is
  // dropped, not rounded. A leap second has no Unix second of its own, so it is held as second 59
  // with 1000000000 ns.
  struct Parse {
    const char* text;
    Timestamp t;
  } parses[] = {
      {"2025-03-01T10:00:00+02:00", {kMarch1, 0}},
      {"2025-03-01T03:30:00-04:30", {kMarch1, 0}},
      {"2025-03-01t08:00:00z", {kMarch1, 0}},
      {"2025-03-01 08:00:00Z", {kMarch1, 0}},
      {"2025-03-01T08:00:00.1234567891Z", {kMarch1, 123456789}},
      {"2016-12-31T23:59:60Z", {1483228799, 1000000000}},
  };
  for (const auto& p : parses) {
    auto t = Timestamp::parse_rfc3339(p.text);
    ASSERT_TRUE(t.ok()) << p.text << ": " << t.error();
    EXPECT_EQ(*t, p.t) << p.text;
  }
  EXPECT_EQ(Timestamp({1483228799, 1000000000}).to_rfc3339(), "2016-12-31T23:59:60Z");

  // The message tells what stopped the parser: text that ends before the offset, a wrong
  // character, a well-formed field with an impossible value (2025 has no 29 February), or
  // something left after a complete time.
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T08:00:00", "premature end of input"},
      {"2025-03-01T08:00:00.Z", "input contains invalid characters"},
      {"2025/03/01T08:00:00Z", "input contains invalid characters"},
      {"2025-02-29T08:00:00Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T08:00:00Zx", "trailing input"},
  };
  for (const auto& b : bad) {
    auto t = Timestamp::parse_rfc3339(b.text);
    ASSERT_FALSE(t.ok()) << b.text;
    EXPECT_EQ(t.error(), b.message) << b.text;
  }
}

TEST(History, OffsetTimestampIsWrittenInUtc) {
  TempHome home;
  write_file(
      history::history_path(),
      R"([{"id":"x","text":"t","engineId":"e","enhanced":false,"timestamp":"2025-03-01T10:00:00.5+02:00","durationMs":1}])");
  auto list = history::load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].timestamp, (Timestamp{kMarch1, 500000000}));
  ASSERT_TRUE(history::save(list).ok());
  EXPECT_NE(read_file(history::history_path()).find("\"timestamp\": \"2025-03-01T08:00:00.500Z\""),
            std::string::npos);
}

// "9999-12-31T23:59:59-01:00" is valid but lies in the year 10000 in UTC: read and written back
// as "+10000-01-01T00:59:59Z", which the reader refuses, it would take every entry with it at the
// next read.
// Such an entry is left out of the list on its own, named in the log, and written back to the file
// as it was, at its place; the rest is written in a form that reads back equal.
TEST(History, ATimeThatCannotBeWrittenBackIsLeftOutAloneAndTheRestKept) {
  // The bounds are the years 0000 and 9999 after conversion to UTC: 23:30 at -00:31 becomes 00:01
  // of the year 10000, while 22:59:59.999999999 at -01:00 still fits. Later checks use positions
  // in this table (e1 is deleted, 0, 2 and 3 must stay), so a new row belongs at the end and a
  // left-out one needs adding there too.
  const struct {
    const char* stored;
    const char* written;  // nullptr: left out
  } cases[] = {
      {"9999-12-31T23:59:59-01:00", nullptr},
      {"9999-12-31T23:30:00-00:31", nullptr},
      {"0000-01-01T00:30:00+01:00", nullptr},  // the year -1
      {"0000-01-01T00:00:00.5+00:01", nullptr},
      {"9999-12-31T22:59:59.999999999-01:00", "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},  // a leap second at the very end
      {"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
      {"2025-03-01T10:00:00+02:00", "2025-03-01T08:00:00Z"},
  };
  TempHome home;
  // Set up before the file is first read, so the messages about left-out entries can be found in
  // the log further down.
  log::init(home.log_dir());
  std::string file = "[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    file += fmt::format(R"({}{{"id":"e{}","text":"t","engineId":"e","enhanced":false,)"
                        R"("timestamp":"{}","durationMs":1}})",
                        i ? "," : "", i, cases[i].stored);
  }
  write_file(history::history_path(), file + "]");
  // How a left-out entry stands in the pretty file, as it was.
  const auto stored = [](size_t i, const char* timestamp) {
    // Searched for as one piece in the file, so the indentation and field order must match the
    // pretty writer's byte for byte.
    return fmt::format("  {{\n    \"id\": \"e{}\",\n    \"text\": \"t\",\n    \"engineId\": "
                       "\"e\",\n    \"enhanced\": false,\n    \"timestamp\": \"{}\",\n    "
                       "\"durationMs\": 1\n  }}",
                       i, timestamp);
  };

  std::vector<std::string> kept_ids;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].written) kept_ids.push_back("e" + std::to_string(i));
  const auto ids = [](const std::vector<HistoryEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  };
  auto list = history::load();
  EXPECT_EQ(ids(list), kept_ids);

  // One unrelated delete writes the rest back; it reads back whole, equal, and nothing is set aside.
  ASSERT_TRUE(history::remove("unrelated").ok());
  const std::string written = read_file(history::history_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    if (!c.written) continue;
    EXPECT_NE(written.find(fmt::format("\"timestamp\": \"{}\"", c.written)), std::string::npos);
    auto back = Timestamp::parse_rfc3339(c.written);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *Timestamp::parse_rfc3339(c.stored));
  }
  EXPECT_EQ(history::load(), list);
  EXPECT_FALSE(fs::exists(home.data_dir() / "history.json.corrupt"));

  // The left-out ones are in the file as they were, in file order among the rest, and the log
  // names each.
  const std::string log = wendro::testing::log_text();
  // Positions must rise strictly, which proves the left-out entries went back between their old
  // neighbours and not to the end. Starting from 0 works because the opening bracket comes before
  // the first id.
  std::size_t last = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    const std::size_t at = written.find(fmt::format("\"id\": \"e{}\"", i));
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
    if (cases[i].written) continue;
    EXPECT_NE(written.find(stored(i, cases[i].stored)), std::string::npos) << written;
    EXPECT_NE(log.find(fmt::format("History entry e{} (entry {} of the file) has the time \"{}\"",
                                   i, i + 1, cases[i].stored)),
              std::string::npos)
        << log;
  }

  // A dictation added later keeps them too; deleting one by its id removes it.
  ASSERT_TRUE(history::add("new", "e", false, 5).ok());
  ASSERT_TRUE(history::remove("e1").ok());
  const std::string after = read_file(history::history_path());
  EXPECT_EQ(after.find("\"e1\""), std::string::npos);
  // These are still in the file although load() does not report them, so the size below counts the
  // four readable entries and the new one, five in all.
  for (size_t i : {0, 2, 3})
    EXPECT_NE(after.find(stored(i, cases[i].stored)), std::string::npos) << after;
  EXPECT_EQ(history::load().size(), kept_ids.size() + 1);
}

TEST(History, AtMostFiftyNewestFirst) {
  TempHome home;
  ASSERT_TRUE(history::save(entries(50)).ok());
  auto added = history::add("", "parakeet-tdt-0.6b-v3", true, 321);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->id.size(), 36u);
  EXPECT_EQ(added->text, "");
  auto list = history::load();
  ASSERT_EQ(list.size(), 50u);
  // Equality covers the timestamp as well, so the time add() returns must survive being written
  // and read.
  EXPECT_EQ(list.front(), *added);
  EXPECT_EQ(list[1].id, "e0");
  EXPECT_EQ(list.back().id, "e48");  // e49, the oldest, fell off

  // A hand-edited file of 60 is returned whole and cut at the next add.
  ASSERT_TRUE(history::save(entries(60)).ok());
  // Neither save() nor load() cuts the list. The add below makes 61 entries and drops the oldest
  // eleven, leaving the new one and e0 to e48.
  EXPECT_EQ(history::load().size(), 60u);
  ASSERT_TRUE(history::add("new", "e", false, 1).ok());
  list = history::load();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().text, "new");
  EXPECT_EQ(list.back().id, "e48");
}

TEST(History, OneBadEntryEmptiesTheListAndIsKeptAside) {
  TempHome home;
  std::string text = json::write_pretty(history_to_json(entries(2)));
  std::string damaged = text;
  // The comma before the field goes with it and rfind picks the last entry, so the text stays
  // valid JSON with one field missing. The failure then comes from decoding, not parsing, and
  // read_file() sends both to keep_aside().
  const std::string needle = ",\n    \"durationMs\": 1200";
  damaged.erase(damaged.rfind(needle), needle.size());
  auto v = json::parse(damaged);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(history_entry_from_json(v->items.at(1)).error(), "missing field `durationMs`");
  write_file(history::history_path(), damaged);

  // This load moves the damaged file away, so the add that follows finds no file and starts from
  // an empty list. Without the move it would overwrite the good first entry too.
  EXPECT_TRUE(history::load().empty());
  ASSERT_TRUE(history::add("only", "e", false, 5).ok());
  auto list = history::load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "only");
  EXPECT_EQ(read_file(home.data_dir() / "history.json.corrupt"), damaged);
}

TEST(History, RemoveDropsEveryMatchAndIgnoresUnknownIds) {
  TempHome home;
  auto list = entries(3);
  // Ids are not checked for uniqueness on saving, so e0 now stands first and last, and one remove
  // has to take both.
  list[2].id = "e0";
  ASSERT_TRUE(history::save(list).ok());
  std::string before = read_file(history::history_path());
  ASSERT_TRUE(history::remove("missing").ok());
  EXPECT_EQ(read_file(history::history_path()), before);
  ASSERT_TRUE(history::remove("e0").ok());
  list = history::load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "e1");
}

// An add reads the list, puts its entry in and writes the list back. Unless the whole sequence is
// locked, two threads can start from the same list and the later write loses the other's entry.
TEST(History, ConcurrentAddsLoseNothing) {
  TempHome home;
  std::vector<std::thread> threads;
  // 8 threads with 5 adds make 40 entries, below the cap of 50, so a missing one cannot be blamed
  // on the cut. The texts t * 10 + i are distinct because i stays below 10.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(history::add(std::to_string(t * 10 + i), "e", false, 1).ok());
    });
  }
  for (auto& th : threads) th.join();
  auto list = history::load();
  std::set<std::string> texts;
  for (const auto& e : list) texts.insert(e.text);
  // The two counts differ in what they catch: the list size shows a lost entry, the set one that
  // was stored twice in place of another.
  EXPECT_EQ(list.size(), 40u);
  EXPECT_EQ(texts.size(), 40u);
}

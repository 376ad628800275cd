/*
 * Keeps dictated texts as a JSON list in history.json and converts the entries, including their
 * RFC 3339 times, to and from JSON. A read splits the file in two: entries whose time can be
 * written back with a four-digit year, and entries left out, which are held as raw JSON with their
 * position. Adding and removing merge both parts back into file order before writing, so an edit
 * keeps what the list does not show. One mutex covers each read and the write that follows from
 * it.
 */
#include "src/store/history.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

#include "base/log.h"
#include "src/store/store_io.h"

namespace wendro {
namespace {

constexpr const char* kHistoryLog = "wendro_lib::history";
constexpr std::int64_t kSecsPerDay = 86400;

// Recursive, so a caller that already holds the lock through lock_history can call load, save, add
// or remove on the same thread without deadlock.
std::recursive_mutex& history_mutex() {
  static std::recursive_mutex m;  // guards history.json, held from a read to the end of its write
  return m;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years. Division truncates towards zero, so the 399 makes it round down for
  // negative years: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year with 1 March as 0. The 153/5 step yields the uneven month lengths: March
  // starts at 0, April at 31, January at 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // the era is 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February; the next line moves those
  // two into the following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// The month must be 1 to 12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// RFC 3339 text; a number or any other value is refused.
Result<Timestamp> read_timestamp(const json::Value& v) {
  if (v.kind != json::Value::Kind::String)
    return json::invalid_type(v, "a formatted date and time string or a unix timestamp");
  return Timestamp::parse_rfc3339(v.string);
}

}  // namespace

Timestamp Timestamp::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

// Reads from left to right with pos as the cursor. The helpers move pos only when they succeed, so
// bad() judges the spot where reading stopped: "2024-" ends at pos 5 and is reported as premature
// end.
Result<Timestamp> Timestamp::parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto digits = [&](std::size_t n, unsigned& out) -> bool {
    if (pos + n > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    pos += n;
    return true;
  };
  auto expect = [&](auto pred) -> bool {
    if (pos >= s.size() || !pred(s[pos])) return false;
    ++pos;
    return true;
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };
  auto bad = [&]() -> Error {
    return err(pos >= s.size() ? "premature end of input" : "input contains invalid characters");
  };

  unsigned year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect(is('-')) || !digits(2, month) || !expect(is('-')) ||
      !digits(2, day)) {
    return bad();
  }
  if (!expect([](char c) { return c == 'T' || c == 't' || c == ' '; })) return bad();
  if (!digits(2, hour) || !expect(is(':')) || !digits(2, minute) || !expect(is(':')) ||
      !digits(2, second)) {
    return bad();
  }
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit is worth 100 million nanoseconds, so ".25" adds 200000000 and 50000000.
    // After nine digits the scale has reached 0 and further digits add nothing.
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read and dropped.
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offset_secs = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh, om;
    if (!digits(2, oh)) return bad();
    // The colon is optional, so "+05:30" and "+0530" mean the same offset.
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (!digits(2, om)) return bad();
    if (oh > 23 || om > 59) return err("input is out of range");
    offset_secs = sign * static_cast<int>(oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != s.size()) return err("trailing input");
  // The month is tested first because days_in_month must not see one outside 1 to 12. Second 60 is
  // let through in any minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return err("input is out of range");
  }
  if (second == 60) {
    // A leap second is kept as the last second of the minute with an extra second of nanos.
    second = 59;
    // At most 1999999999, which still fits in 32 bits.
    nanos += 1000000000u;
  }
  std::int64_t secs =
      days_from_civil(year, month, day) * kSecsPerDay + hour * 3600 + minute * 60 + second;
  // Local time minus its offset is UTC: 00:30 at +01:00 becomes 23:30 of the day before.
  return Timestamp{secs - offset_secs, nanos};
}

std::string Timestamp::to_rfc3339() const {
  // Rounds down also before 1970, so that rem stays within 0 to 86399: -1 second gives day -1 and
  // rem 86399, which is 1969-12-31T23:59:59Z.
  std::int64_t days =
      seconds >= 0 ? seconds / kSecsPerDay : -((-seconds + kSecsPerDay - 1) / kSecsPerDay);
  std::int64_t rem = seconds - days * kSecsPerDay;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  unsigned hh = static_cast<unsigned>(rem / 3600), mm = static_cast<unsigned>(rem % 3600 / 60),
           ss = static_cast<unsigned>(rem % 60);
  std::uint32_t frac = nanos;
  if (frac >= 1000000000u) {
    frac -= 1000000000u;
    ss += 1;  // a leap second reads :60
  }
  // Years outside 0 to 9999 get a sign, as in "+10000", which parse_rfc3339 does not accept;
  // writable() tells such times apart.
  std::string out = (y >= 0 && y <= 9999) ? fmt::format("{:04}", y) : fmt::format("{:+05}", y);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", m, d, hh, mm, ss);
  if (frac != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 250000000 becomes ".250"
    // and 1000 becomes ".000001".
    if (frac % 1000000 == 0) {
      out += fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += 'Z';
  return out;
}

bool Timestamp::writable() const {
  static const std::int64_t first = days_from_civil(0, 1, 1) * kSecsPerDay;
  static const std::int64_t last = days_from_civil(9999, 12, 31) * kSecsPerDay + kSecsPerDay - 1;
  return seconds >= first && seconds <= last;
}

Result<HistoryEntry> history_entry_from_json(const json::Value& v) {
  using json::Required;
  // All six keys are required, and they must match the ones history_entry_to_json writes, or saved
  // entries could not be read again.
  static const json::Record<HistoryEntry> record{
      "HistoryEntry",
      {
          {"id", Required, &HistoryEntry::id, json::read_string},
          {"text", Required, &HistoryEntry::text, json::read_string},
          {"engineId", Required, &HistoryEntry::engine_id, json::read_string},
          {"enhanced", Required, &HistoryEntry::enhanced, json::read_bool},
          {"timestamp", Required, &HistoryEntry::timestamp, read_timestamp},
          {"durationMs", Required, &HistoryEntry::duration_ms, json::read_u64},
      }};
  return record.read(v);
}

json::Json history_entry_to_json(const HistoryEntry& e) {
  json::Json j = json::Json::object();
  j["id"] = e.id;
  j["text"] = e.text;
  j["engineId"] = e.engine_id;
  j["enhanced"] = e.enhanced;
  // Written in UTC with a "Z", so a time that was read with an offset comes back as different text
  // for the same instant.
  j["timestamp"] = e.timestamp.to_rfc3339();
  j["durationMs"] = e.duration_ms;
  return j;
}

namespace {

// A value as the file held it, for an entry written back untouched.
json::Json stored_json(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.boolean;
    // Integers are copied from their own fields rather than through a floating-point value, which
    // could round large ones.
    case Kind::Unsigned:
      return v.unsigned_value;
    case Kind::Negative:
      return v.negative_value;
    case Kind::Float:
      return v.float_value;
    case Kind::String:
      return v.string;
    case Kind::Array: {
      json::Json a = json::Json::array();
      for (const auto& item : v.items) a.push_back(stored_json(item));
      return a;
    }
    case Kind::Object: {
      json::Json o = json::Json::object();
      for (const auto& [key, member] : v.members) o[key] = stored_json(member);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

// Positions in left_out are indexes into the file's array, in ascending order, which in_file_order
// depends on. With a null left_out the unusable entries are simply dropped from the result.
Result<std::vector<HistoryEntry>> history_from_json(const json::Value& v,
                                                    std::vector<LeftOutEntry>* left_out) {
  auto list = json::read_list<HistoryEntry>(v, history_entry_from_json);
  if (!list) return list;
  // "9999-12-31T23:59:59-01:00" is in the year 10000 in UTC: kept in the list, it would be written
  // in a form no reader takes, and the next read would lose every other entry with it.
  std::vector<HistoryEntry> usable;
  usable.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    HistoryEntry& e = (*list)[i];
    if (e.timestamp.writable()) {
      usable.push_back(std::move(e));
      continue;
    }
    if (!left_out) continue;
    LeftOutEntry out{i, e.id, {}, stored_json(v.items[i])};
    // Takes the text as the file has it, for the log; formatting the parsed time would show the
    // UTC form instead.
    for (const auto& [key, member] : v.items[i].members)
      if (key == "timestamp") out.timestamp = member.string;
    left_out->push_back(std::move(out));
  }
  return usable;
}

json::Json history_to_json(const std::vector<HistoryEntry>& entries) {
  return json::list_to_json(entries, history_entry_to_json);
}

namespace history {

std::filesystem::path history_path() { return store::store_path("history.json"); }

// Hold the returned lock across a load and a later save to make the pair one step for other
// threads.
std::unique_lock<std::recursive_mutex> lock_history() { return std::unique_lock(history_mutex()); }

namespace {

// The list and the entries it leaves out, each of those named in the log.
std::vector<HistoryEntry> load_keeping(std::vector<LeftOutEntry>& left_out) {
  std::vector<HistoryEntry> out;
  store::read_file_into(history_path(), kHistoryLog, out,
                        [&](const json::Value& v) { return history_from_json(v, &left_out); });
  for (const auto& e : left_out) {
    log::warn(kHistoryLog,
              "History entry {} (entry {} of the file) has the time \"{}\", outside the years "
              "0000 to 9999 in UTC; it is left out of the list and kept in the file as it is",
              e.id, e.index + 1, e.timestamp);
  }
  return out;
}

// One entry of the file on its way back: read, or left out and kept as it was.
struct FileEntry {
  std::optional<HistoryEntry> entry;
  const LeftOutEntry* kept = nullptr;
  const std::string& id() const { return entry ? entry->id : kept->id; }
};

// The entries in file order: the left-out ones at their places, the list in the others.
std::vector<FileEntry> in_file_order(std::vector<HistoryEntry> list,
                                     const std::vector<LeftOutEntry>& left_out) {
  std::vector<FileEntry> out;
  out.reserve(list.size() + left_out.size());
  std::size_t next = 0, k = 0;
  while (next < list.size() || k < left_out.size()) {
    // out.size() is the file position being filled. With A, X, B in the file and X left out at
    // index 1, A goes to 0, X to 1 and B to 2. Once the list is used up, the remaining left-out
    // entries follow whatever their index.
    if (k < left_out.size() && (left_out[k].index == out.size() || next == list.size())) {
      out.push_back({std::nullopt, &left_out[k++]});
    } else {
      out.push_back({std::move(list[next++]), nullptr});
    }
  }
  return out;
}

Status save_file_entries(const std::vector<FileEntry>& entries) {
  json::Json j = json::Json::array();
  // A left-out entry goes back as its stored JSON, because formatting its time again would produce
  // a year that cannot be read.
  for (const auto& e : entries) j.push_back(e.entry ? history_entry_to_json(*e.entry) : e.kept->stored);
  // Dictated text is private: the file is the owner's alone, also when it existed before.
  return store::write_json(history_path(), j, {.new_file_mode = 0600, .force = true});
}

}  // namespace

std::vector<HistoryEntry> load() {
  auto guard = lock_history();
  std::vector<LeftOutEntry> left_out;
  return load_keeping(left_out);
}

// The given list becomes the whole file; unlike add and remove, nothing is merged in from what the
// file held.
Status save(const std::vector<HistoryEntry>& entries) {
  auto path = history_path();
  auto guard = lock_history();
  // Dictated text is private: the file is the owner's alone, also when it existed before.
  return store::write_json(path, history_to_json(entries), {.new_file_mode = 0600, .force = true});
}

// Writes an empty list without reading the file first, so left-out entries go as well.
Status clear() {
  auto guard = lock_history();
  return store::write_json(history_path(), history_to_json({}),
                           {.new_file_mode = 0600, .force = true, .replace_unread = true});
}

Result<HistoryEntry> add(std::string text, std::string engine_id, bool enhanced,
                         std::uint64_t duration_ms) {
  HistoryEntry entry{store::new_uuid_v4(), std::move(text), std::move(engine_id), enhanced,
                     Timestamp::now(),     duration_ms};
  auto guard = lock_history();
  std::vector<LeftOutEntry> left_out;
  auto file = in_file_order(load_keeping(left_out), left_out);
  // New entries go to the front, so the size limit below cuts from the end, where the oldest
  // additions are. Left-out entries count towards the limit and can be cut too.
  file.insert(file.begin(), FileEntry{entry, nullptr});
  if (file.size() > kMaxHistoryEntries) file.resize(kMaxHistoryEntries);
  if (auto st = save_file_entries(file); !st) return err(st.error());
  return entry;
}

Status remove(std::string_view id) {
  auto guard = lock_history();
  std::vector<LeftOutEntry> left_out;
  auto file = in_file_order(load_keeping(left_out), left_out);
  // Matches left-out entries by id as well. An id that is not found is no error: the file is
  // written again with the same entries.
  std::erase_if(file, [&](const FileEntry& e) { return e.id() == id; });
  return save_file_entries(file);
}

}  // namespace history
}  // namespace wendro

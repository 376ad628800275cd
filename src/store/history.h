// The history of finished dictations: newest first, at most 50, in history.json (owner-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro {

// A UTC instant with nanoseconds, written as RFC 3339 text ending in "Z".
struct Timestamp {
  std::int64_t seconds = 0;  // since the UNIX epoch
  std::uint32_t nanos = 0;   // 0..999'999'999; up to 1'999'999'999 during a leap second

  static Timestamp now();
  // Any RFC 3339 date-time with any offset, converted to UTC.
  static Result<Timestamp> parse_rfc3339(std::string_view text);
  // "2025-03-01T08:00:00Z", "2025-03-01T08:00:00.123Z": a fraction of 3, 6 or 9 digits only when
  // the sub-second part is not zero.
  std::string to_rfc3339() const;
  // Whether to_rfc3339() gives text that parse_rfc3339() reads back: a UTC year from 0000 to 9999.
  // An offset can carry a time that was read into the year before or after those.
  bool writable() const;

  bool operator==(const Timestamp&) const = default;
};

struct HistoryEntry {
  std::string id;
  std::string text;
  std::string engine_id;
  bool enhanced = false;
  Timestamp timestamp;
  std::uint64_t duration_ms = 0;

  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr std::size_t kMaxHistoryEntries = 50;

Result<HistoryEntry> history_entry_from_json(const json::Value& v);
json::Json history_entry_to_json(const HistoryEntry& e);
// An entry of history.json that the list leaves out because its time cannot be written back
// (Timestamp::writable). The file keeps it as it was.
struct LeftOutEntry {
  std::size_t index = 0;  // its place in the file
  std::string id;
  std::string timestamp;  // the text the file holds
  json::Json stored;      // the whole entry as the file holds it
};

// The whole of history.json: every entry must be valid, but one whose time cannot be written back
// is left out alone (and handed to `left_out`, in file order), so that the rest survives.
Result<std::vector<HistoryEntry>> history_from_json(const json::Value& v,
                                                    std::vector<LeftOutEntry>* left_out = nullptr);
json::Json history_to_json(const std::vector<HistoryEntry>& entries);

namespace history {

std::filesystem::path history_path();

std::vector<HistoryEntry> load();
// Writes the list as given (not cut or sorted); an empty list clears the history.
Status save(const std::vector<HistoryEntry>& entries);
// Empties the history, also when history.json exists but cannot be read (too large, say), which
// save() leaves untouched.
Status clear();
// Puts a new entry first and keeps at most kMaxHistoryEntries. This and remove() write back the
// entries load() leaves out, as they were and where they were.
Result<HistoryEntry> add(std::string text, std::string engine_id, bool enhanced,
                         std::uint64_t duration_ms);
// Drops every entry with this id; an id that is not present is no error.
Status remove(std::string_view id);

// The store's lock; see modes::lock().
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock();

}  // namespace history
}  // namespace wendro

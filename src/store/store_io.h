// The store files (settings.json, modes.json, history.json, snippets.json): where they live, how a
// file is read into a record and how a record is written back.
//
// Reading never fails toward the caller: a missing file gives the store's default. A file that
// cannot be parsed is moved aside (settings.json -> settings.json.corrupt) with a warning before
// the default is used, so the next write cannot destroy what the user had. Writing goes through a
// temporary file of the write's own in the same folder that is flushed to disk and renamed over
// the old one, so a crash or a full disk leaves either the old or the new file, never a torn one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro::store {

// The user's home folder: HOME when it is set and not empty, else the user database's entry.
Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME/com.wendro.app, default ~/.local/share/com.wendro.app. The home directory comes
// from HOME when it is set and not empty, else from the user database. Looked up afresh each time.
Result<std::filesystem::path> try_app_data_dir();

// As above; when no home directory can be found the process stops with
// "Failed to get app data dir: <cause>".
std::filesystem::path app_data_dir();

// app_data_dir() / file_name.
std::filesystem::path store_path(std::string_view file_name);

enum class ReadOutcome {
  Missing,   // no file-system entry at the path (or it cannot be reached): the default
  Parsed,    // the file held a valid record
  Fallback,  // the file exists but could not be read or parsed: the default (the file was moved
             // aside when its content was the problem)
};

// A store file larger than this is never a real store: it is treated as unreadable and kept.
inline constexpr std::uint64_t kMaxStoreBytes = 64ull * 1024 * 1024;

// Reads `path` and decodes it with `decode`. On any failure `out` is left untouched. `log_target`
// is the store's log target ("wendro_lib::settings"). Only a regular file of at most
// kMaxStoreBytes is read. One that exists but cannot be read (no permission, too large) is kept,
// and every write of it is refused with that read error until a later read succeeds.
ReadOutcome read_file(const std::filesystem::path& path, std::string_view log_target,
                      const std::function<Status(const json::Value&)>& decode);

// read_file() with a decoder that gives the whole record (Result<T>), moved into `out` on success.
template <typename T, typename Decode>
ReadOutcome read_file_into(const std::filesystem::path& path, std::string_view log_target, T& out,
                           Decode&& decode) {
  return read_file(path, log_target, [&](const json::Value& v) -> Status {
    auto parsed = decode(v);
    if (!parsed) return err(parsed.error());
    out = std::move(*parsed);
    return {};
  });
}

struct WriteMode {
  mode_t new_file_mode = 0666;  // for a file created anew, less the process's umask
  bool force = false;           // apply new_file_mode exactly (history.json is owner-only) even
                                // when the file exists; otherwise an existing file keeps its mode
  bool replace_unread = false;  // write also over a file that could not be read: the user asked
                                // for all it holds to go (clearing the history)
};

// Creates the parent directories, then replaces `path` atomically by `text`. Errors are the
// system's own text, e.g. "Is a directory (os error 21)". A text larger than kMaxStoreBytes is
// refused before anything is written: the next read could not take it back, and everything the
// file held would be lost to the defaults. A symbolic link is written through only
// when its target lies in the same folder or below; any other link is replaced by the file.
Status write_file(const std::filesystem::path& path, std::string_view text, WriteMode mode = {});

// Pretty, strict rendering of a record followed by write_file().
Status write_json(const std::filesystem::path& path, const json::Json& value, WriteMode mode = {});

// Creates `dir` (and its missing parents, with the usual modes) for its owner alone (0700), and
// tightens it to that when it exists with wider access: the data and log folders hold what the user
// dictated.
Status make_private_dir(const std::filesystem::path& dir);

// The lock file in the data folder that one running program holds.
inline constexpr const char* kDataLockName = "wendro.lock";

// Makes the data folder private (make_private_dir) and takes its lock for the life of the process,
// so that one program at a time writes its stores (each store's lock is per process; two programs
// lost each other's acknowledged writes). Then sweeps the temporary files that writes cut short
// left. The error says in words that another Wendro runs on this folder (with its process id).
// Claiming again in the same process succeeds.
Status claim_app_data_dir();

// Removes the temporary files of store writes that never ended from `dir` (not below it).
void sweep_temp_files(const std::filesystem::path& dir);

// For fault injection in tests: every later store write fails with `errnum` (ENOSPC: a full disk,
// EROFS: a read-only one) before anything is written; 0 lets writes through again.
void inject_write_error(int errnum);

// A random version-4 UUID as lower-case hyphenated text (36 characters): the ids of added modes,
// history entries and snippets.
std::string new_uuid_v4();

}  // namespace wendro::store

/*
 * Loads a token table from a text file into a vector indexed by id. Blocks read from the file
 * collect in one buffer, and each complete line goes through a local lambda that checks it, parses
 * the id and stores the text. Lines of another shape are skipped, but bad UTF-8 or a bad id ends
 * the load with an error and the partial table is dropped.
 */
#include "corvane/vocab.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/regular_file.h"
#include "base/result.h"
#include "base/utf8.h"

namespace corvane {

namespace {

// Unsigned decimal with an optional leading "+"; the texts are the ones users of the model files
// see elsewhere for the same mistakes.
std::optional<std::string> parse_id(std::string_view s, uint64_t& out) {
  if (s.empty()) return "cannot parse integer from empty string";
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty()) return "invalid digit found in string";
  }
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: with v = 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return "number too large to fit in target type";
    v = v * 10 + d;
  }
  out = v;
  return std::nullopt;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<Vocabulary> Vocabulary::from_file(const std::filesystem::path& path) {
  auto fd = wendro::open_regular_file(path);
  if (!fd) return Error::config(fmt::format("Failed to open vocab file: {}", fd.error()));
  std::unique_ptr<FILE, FileCloser> file(::fdopen(*fd, "rb"));
  if (!file) {
    // Saved first, because close may overwrite errno. The descriptor is still ours here; after a
    // successful fdopen, fclose closes it.
    int e = errno;
    ::close(*fd);
    return Error::config(fmt::format("Failed to open vocab file: {}", wendro::os_error_text(e)));
  }

  Vocabulary vocab;
  auto take_line = [&](std::string_view line) -> std::optional<Error> {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!wendro::utf8::valid(line))
      return Error::config("Failed to read vocab file: stream did not contain valid UTF-8");
    size_t space = line.find(' ');
    // "a" and "a b 3" are skipped, but "a " has its one space and fails on the empty id.
    if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos)
      return std::nullopt;  // only "<text> <id>" lines count
    std::string_view text = line.substr(0, space);
    uint64_t id = 0;
    if (auto why = parse_id(line.substr(space + 1), id))
      return Error::config(fmt::format("Invalid token ID in vocab: {}", *why));
    if (id > kMaxVocabId)
      return Error::config(fmt::format(
          "Invalid token ID in vocab: {} is above the largest supported id {}", id, kMaxVocabId));
    // Ids may come in any order: id 5 in an empty table makes six entries. A repeated id keeps the
    // later text.
    if (id >= vocab.tokens.size()) vocab.tokens.resize(id + 1);
    vocab.tokens[id] = std::string(text);
    return std::nullopt;
  };

  std::string pending;
  char buf[8192];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, file.get());
    if (n == 0) {
      if (std::ferror(file.get())) {
        return Error::config(
            fmt::format("Failed to read vocab file: {}",
                        wendro::os_error_text(errno)));
      }
      break;
    }
    pending.append(buf, n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (auto e = take_line(std::string_view(pending).substr(start, nl - start))) return *e;
    }
    // The unfinished tail stays for the next block, so a line or a multi-byte character cut by the
    // block's end is checked whole.
    pending.erase(0, start);
  }
  // A last line without a newline still counts.
  if (!pending.empty()) {
    if (auto e = take_line(pending)) return *e;
  }
  return vocab;
}

}  // namespace corvane

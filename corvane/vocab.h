// The TDT token table ("vocab.txt": one "<text> <id>" per line), indexed by token id.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/error.h"

namespace corvane {

struct Vocabulary {
  // Texts exactly as in the file, word marker "▁" and "<blk>"-style specials included. Ids the
  // file does not name hold empty texts.
  std::vector<std::string> tokens;

  static Result<Vocabulary> from_file(const std::filesystem::path& path);

  size_t size() const { return tokens.size(); }
};

// Ids above this are refused: a table that size is never a real vocabulary, and an id like
// 99999999999 would otherwise make the reader allocate without bound.
inline constexpr uint64_t kMaxVocabId = (1u << 20) - 1;

}  // namespace corvane

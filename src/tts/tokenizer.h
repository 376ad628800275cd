// The voice model's phoneme alphabet: one token id per phoneme character, read from the
// "tokenizer.json" that comes with the model (only `model.vocab` is read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace wendro::tts {

class KokoroTokenizer {
 public:
  static Result<KokoroTokenizer> from_tokenizer_json(const std::filesystem::path& path);
  // The vocab of an already-read tokenizer.json text.
  static Result<KokoroTokenizer> from_json_text(std::string_view text);

  // 0, the ids of the characters the alphabet knows (others dropped), 0.
  std::vector<std::int64_t> encode(std::string_view text) const;
  std::size_t size() const { return vocab_.size(); }

 private:
  std::unordered_map<char32_t, std::int64_t> vocab_;
};

}  // namespace wendro::tts

// The part of a "tokenizer.json" definition that the streaming recogniser needs: the token table
// (model vocabulary plus added tokens), id lookup, and decoding of ids back to text through the
// file's decoder chain (Metaspace, Replace, ByteFallback, Fuse, Strip, Sequence, or none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvane/error.h"

namespace corvane {

class Tokenizer {
 public:
  // Tokenizer errors carry the reason the file could not be used.
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  static Result<Tokenizer> from_json(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Distinct token texts of the model vocabulary and the added tokens together.
  size_t vocab_size_with_added() const { return token_to_id_.size(); }
  // Added tokens first, then the model vocabulary.
  std::optional<uint32_t> token_to_id(std::string_view token) const;
  // Ids unknown to the table are left out, and so are special added tokens when asked.
  Result<std::string> decode(const std::vector<uint32_t>& ids, bool skip_special_tokens) const;

  struct Step;  // one decoder of the chain

 private:
  Tokenizer();

  std::unordered_map<uint32_t, std::string> model_id_to_token_;
  std::unordered_map<uint32_t, std::string> added_id_to_token_;
  std::unordered_map<std::string, uint32_t> token_to_id_;  // model, then added on top
  std::unordered_set<std::string> special_;
  std::unique_ptr<Step> decoder_;  // absent: pieces are joined by spaces
};

}  // namespace corvane

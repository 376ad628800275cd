// Splitting text into tokens: runs of non-space characters, each cut by the token pattern into
// numbers, words, quote marks, dash runs and single symbols.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lisporo/lisporo.h"

struct re_pattern_buffer;  // Oniguruma's compiled pattern
struct re_registers;       // and its match positions

namespace lisporo {

class TokenPattern {
 public:
  TokenPattern();  // compiles the fixed pattern; ok() is false only for a defect
  ~TokenPattern();
  TokenPattern(const TokenPattern&) = delete;
  TokenPattern& operator=(const TokenPattern&) = delete;

  bool ok() const { return regex_ != nullptr; }
  const std::string& error() const { return error_; }

  // `text` must be valid UTF-8.
  std::vector<MToken> tokenize(std::string_view text) const;

 private:
  void tokenize_run(std::string_view run, ::re_registers* region, std::vector<MToken>& out) const;
  ::re_pattern_buffer* regex_ = nullptr;
  std::string error_;
};

}  // namespace lisporo

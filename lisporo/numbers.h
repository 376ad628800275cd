// English cardinal number words ("one thousand and five"), and the accent folding of single
// characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lisporo {

std::string number_words(int64_t n);
// An optional sign and one or more ASCII digits that fit a signed 64-bit integer.
std::optional<int64_t> parse_integer(std::string_view s);
// Folds à, é, ñ... to their base letters and en and em dashes to spaces.
std::string fold_accents(std::string_view s);

}  // namespace lisporo

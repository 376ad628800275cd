// Token ids to timed text for the TDT recogniser, and its greedy token-and-duration search.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/array.h"
#include "corvane/decoder.h"
#include "corvane/error.h"
#include "corvane/vocab.h"

namespace corvane {

class ParakeetTDTModel;

struct ParakeetTDTDecoder {
  Vocabulary vocab;

  // Pieces with "▁" turned into spaces, timed by their encoder frames (8 feature frames of
  // `hop_size` samples each). Specials in angle brackets are dropped, except "<unk>"; ids
  // outside the vocabulary are skipped. Never fails.
  static TranscriptionResult decode_with_timestamps(const Vocabulary& vocab,
                                                    const std::vector<int64_t>& token_ids,
                                                    const std::vector<int64_t>& frames,
                                                    uint32_t hop_size, uint32_t sample_rate);
};

// What the greedy search emitted: one entry per non-blank token, with the encoder frame it was
// emitted at.
struct TdtHypothesis {
  std::vector<int64_t> tokens;
  std::vector<int64_t> frames;
};

// At most this many tokens are emitted at one frame while the model keeps predicting duration 0.
inline constexpr int kMaxSymbolsPerFrame = 10;

// Greedy TDT search over an encoder output [B, D, F] (batch 0 is used). The blank is the last
// vocabulary id; decoder states start at zeros and change only when a token is emitted.
Result<TdtHypothesis> greedy_tdt_search(ParakeetTDTModel& model, const ArrayF& encoder_out);

// Position of the largest value, ties going to the later position; `size` 0 gives `empty_result`.
size_t tdt_argmax(const float* values, size_t size, size_t empty_result);

}  // namespace corvane

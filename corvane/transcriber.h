// The offline recogniser interface: a whole recording in, a transcript out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "corvane/decoder.h"
#include "corvane/error.h"

namespace corvane {

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // `samples` are interleaved when `channels` > 1; no mode means Tokens.
  virtual Result<TranscriptionResult> transcribe_samples(std::vector<float> samples,
                                                         uint32_t sample_rate, uint16_t channels,
                                                         std::optional<TimestampMode> mode) = 0;
};

}  // namespace corvane

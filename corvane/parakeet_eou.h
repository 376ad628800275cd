// The streaming end-of-utterance recogniser. Chunks of 16 kHz mono audio go in one by one; the
// engine keeps the newest 4 s in a ring, encodes the newest 25 feature frames per call (the
// encoder's caches carry the earlier context) and greedily decodes up to 5 tokens per encoder
// frame. Each call returns only the text it decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/array.h"
#include "corvane/audio.h"
#include "corvane/execution.h"
#include "corvane/model_eou.h"
#include "corvane/tokenizer.h"

namespace corvane {

class ParakeetEOU {
 public:
  static constexpr size_t kRingCapacity = 64000;  // 4 s at 16 kHz
  static constexpr size_t kMinSamples = 16000;    // nothing runs before one second is buffered
  static constexpr size_t kEncoderFrames = 25;    // feature frames encoded per call
  static constexpr int kMaxSymbolsPerFrame = 5;

  // `directory` holds tokenizer.json, encoder.onnx and decoder_joint.onnx.
  static Result<ParakeetEOU> from_pretrained(const std::filesystem::path& directory,
                                             std::optional<ModelConfig> options = std::nullopt);

  // One step. With `reset_on_eou`, an end-of-utterance prediction resets the decoder and ends
  // the step with " [EOU]" after the text so far.
  Result<std::string> transcribe(std::span<const float> chunk, bool reset_on_eou);

  // Decoder states to zeros and the last token to the blank; the ring and the encoder cache
  // keep flowing.
  void reset_states();

  // Greedy decoding of one encoder output [B, D, F]: what `transcribe` does after the encoder.
  Result<std::string> decode(const ArrayF& encoded, bool reset_on_eou);

  static ArrayF create_mel_filterbank();  // [128, 257], HTK mel scale, equal-area
  static std::vector<float> create_window();

  // Log-mel features [1, 128, F - first_frame] of `samples` (frames first_frame .. F - 1, with
  // F = (n + 112) / 160 + 1). Frames do not depend on each other, so a tail is computed exactly
  // as it would be within the whole.
  static ArrayF compute_features(std::span<const float> samples, const SparseFilterbank& filterbank,
                                 const std::vector<float>& window, size_t first_frame = 0);

  // 1026 for a table of 1000 ids or fewer, else the last id.
  static int32_t blank_id_for(size_t vocab_size);

  size_t buffered_samples() const { return ring_size_; }
  int32_t blank_id() const { return blank_id_; }
  int32_t eou_id() const { return eou_id_; }
  int32_t last_token() const { return last_token_; }

 private:
  ParakeetEOU(Tokenizer tokenizer, ParakeetEOUModel model);
  void push_samples(std::span<const float> chunk);
  std::vector<float> ring_in_order() const;

  Tokenizer tokenizer_;
  ParakeetEOUModel model_;
  EncoderCache encoder_cache_;
  ArrayF state_h_;
  ArrayF state_c_;
  int32_t last_token_;
  ArrayF mel_filterbank_;
  SparseFilterbank mel_bands_;  // the same filterbank, kept as its non-zero runs
  std::vector<float> window_;
  std::vector<float> ring_;  // circular, kRingCapacity long
  size_t ring_start_ = 0;
  size_t ring_size_ = 0;
  size_t ring_capacity_ = kRingCapacity;
  int32_t blank_id_;
  int32_t eou_id_;
};

// Position of the first strictly largest finite value; 0 when there is none.
size_t eou_argmax(const float* values, size_t size);

}  // namespace corvane

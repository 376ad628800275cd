// The two networks of the streaming end-of-utterance recogniser: a cache-aware encoder and a
// small recurrent decoder with its joint network.
#pragma once

#include <filesystem>
#include <memory>

#include "corvane/array.h"
#include "corvane/error.h"
#include "corvane/execution.h"

namespace corvane {

// What the encoder carries from one step to the next.
struct EncoderCache {
  ArrayF cache_last_channel;        // initially zeros [17, 1, 70, 512]
  ArrayF cache_last_time;           // initially zeros [17, 1, 512, 8]
  ArrayI64 cache_last_channel_len;  // initially [0]

  static EncoderCache initial();
};

struct EouEncoderOutput {
  ArrayF encoded;  // [B, D, F]
  EncoderCache cache;
};

struct EouDecoderOutput {
  ArrayF scores;   // [1, 1, V]
  ArrayF state_h;  // [1, 1, 640]
  ArrayF state_c;  // [1, 1, 640]
};

class ParakeetEOUModel {
 public:
  // Needs directory/"encoder.onnx" and directory/"decoder_joint.onnx".
  static Result<ParakeetEOUModel> from_pretrained(const std::filesystem::path& directory,
                                                  const ModelConfig& config);

  ParakeetEOUModel(ParakeetEOUModel&&) noexcept;
  ParakeetEOUModel& operator=(ParakeetEOUModel&&) noexcept;
  ~ParakeetEOUModel();

  // features [1, 128, n]; neither call changes the model.
  Result<EouEncoderOutput> run_encoder(const ArrayF& features, int64_t frames,
                                       const EncoderCache& cache);
  // frame [B, D, 1].
  Result<EouDecoderOutput> run_decoder(const ArrayF& frame, int32_t last_token,
                                       const ArrayF& state_h, const ArrayF& state_c);

 private:
  struct Sessions;
  explicit ParakeetEOUModel(std::unique_ptr<Sessions> sessions);
  std::unique_ptr<Sessions> sessions_;
};

}  // namespace corvane

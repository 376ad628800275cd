// The offline Parakeet TDT recogniser: loaded once from a model directory, then one call per
// recording. It keeps no state between calls.
#pragma once

#include <filesystem>
#include <optional>

#include "corvane/config.h"
#include "corvane/decoder_tdt.h"
#include "corvane/execution.h"
#include "corvane/model_tdt.h"
#include "corvane/transcriber.h"

namespace corvane {

class ParakeetTDT final : public Transcriber {
 public:
  // `directory` holds vocab.txt and the encoder and decoder-joint files; no options means
  // model_config_default_params().
  static Result<ParakeetTDT> from_pretrained(const std::filesystem::path& directory,
                                             std::optional<ModelConfig> options = std::nullopt);

  // 16 kHz audio only; several channels are mixed down.
  Result<TranscriptionResult> transcribe_samples(std::vector<float> samples, uint32_t sample_rate,
                                                 uint16_t channels,
                                                 std::optional<TimestampMode> mode) override;

  ParakeetTDTModel& model() { return model_; }
  const ParakeetTDTDecoder& decoder() const { return decoder_; }

 private:
  ParakeetTDT(ParakeetTDTModel model, ParakeetTDTDecoder decoder, PreprocessorConfig preprocessor)
      : model_(std::move(model)), decoder_(std::move(decoder)), preprocessor_(preprocessor) {}

  ParakeetTDTModel model_;
  ParakeetTDTDecoder decoder_;
  PreprocessorConfig preprocessor_;
};

}  // namespace corvane

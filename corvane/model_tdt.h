// The two networks of the offline TDT recogniser: the encoder, run once per recording, and the
// decoder-and-joint network, run once per search step.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "corvane/array.h"
#include "corvane/error.h"
#include "corvane/execution.h"

namespace corvane {

struct TdtJointOutput {
  ArrayF logits;                 // token scores, then duration scores (read flat)
  std::optional<ArrayF> state1;  // "output_states_1" as returned; absent when not f32
  std::optional<ArrayF> state2;  // "output_states_2"
};

class ParakeetTDTModel {
 public:
  // The model file to load from a model directory, or a Config error.
  static Result<std::filesystem::path> find_encoder(const std::filesystem::path& directory);
  static Result<std::filesystem::path> find_decoder_joint(const std::filesystem::path& directory);

  // Encoder session, then decoder-joint session.
  static Result<ParakeetTDTModel> load(const std::filesystem::path& encoder,
                                       const std::filesystem::path& decoder_joint,
                                       size_t vocab_size, const ModelConfig& config);

  ParakeetTDTModel(ParakeetTDTModel&&) noexcept;
  ParakeetTDTModel& operator=(ParakeetTDTModel&&) noexcept;
  ~ParakeetTDTModel();

  // Features [T, 128] (frame by band) -> encoder output [B, D, F].
  Result<ArrayF> run_encoder(const ArrayF& features);

  // One search step: the encoder frame [1, D, 1], the previous token and both states.
  Result<TdtJointOutput> run_decoder_joint(const ArrayF& frame, int32_t previous_token,
                                           const ArrayF& state1, const ArrayF& state2);

  size_t vocab_size() const { return vocab_size_; }

 private:
  struct Sessions;
  ParakeetTDTModel(std::unique_ptr<Sessions> sessions, size_t vocab_size);

  std::unique_ptr<Sessions> sessions_;
  size_t vocab_size_;
};

}  // namespace corvane

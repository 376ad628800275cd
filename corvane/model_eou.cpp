#include "corvane/model_eou.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvane/ort_support.h"

namespace corvane {

namespace fs = std::filesystem;

struct ParakeetEOUModel::Sessions {
  std::unique_ptr<Ort::Session> encoder;
  std::unique_ptr<Ort::Session> decoder_joint;
};

namespace {

// Gives the array the shape of its first `rank` dimensions, which its values must fill.
bool take_leading_dims(ArrayF& a, size_t rank, std::string& why) {
  if (a.rank() < rank) {
    why = fmt::format("expected at least {} dimensions, got {}", rank, shape_text(a.shape));
    return false;
  }
  std::vector<int64_t> shape(a.shape.begin(), a.shape.begin() + static_cast<ptrdiff_t>(rank));
  if (ArrayF::element_count(shape) != a.data.size()) {
    why = fmt::format("{} values do not fill shape {}", a.data.size(), shape_text(shape));
    return false;
  }
  a.shape = std::move(shape);
  return true;
}

bool reshape_to(ArrayF& a, std::vector<int64_t> shape, std::string& why) {
  if (ArrayF::element_count(shape) != a.data.size()) {
    why = fmt::format("{} values do not fill shape {}", a.data.size(), shape_text(shape));
    return false;
  }
  a.shape = std::move(shape);
  return true;
}

}  // namespace

EncoderCache EncoderCache::initial() {
  return EncoderCache{ArrayF::zeros({17, 1, 70, 512}), ArrayF::zeros({17, 1, 512, 8}),
                      ArrayI64({1}, {0})};
}

ParakeetEOUModel::ParakeetEOUModel(std::unique_ptr<Sessions> sessions)
    : sessions_(std::move(sessions)) {}
ParakeetEOUModel::ParakeetEOUModel(ParakeetEOUModel&&) noexcept = default;
ParakeetEOUModel& ParakeetEOUModel::operator=(ParakeetEOUModel&&) noexcept = default;
ParakeetEOUModel::~ParakeetEOUModel() = default;

Result<ParakeetEOUModel> ParakeetEOUModel::from_pretrained(const fs::path& directory,
                                                           const ModelConfig& config) {
  std::error_code ec;
  const fs::path encoder = directory / "encoder.onnx", decoder = directory / "decoder_joint.onnx";
  if (!fs::exists(encoder, ec) || !fs::exists(decoder, ec)) {
    return Error::config(
        fmt::format("Missing ONNX files in {}. Expected encoder.onnx and decoder_joint.onnx",
                    directory.string()));
  }
  auto sessions = std::make_unique<Sessions>();
  auto enc = ort::create_session(encoder, config);
  if (!enc) return enc.error();
  auto dec = ort::create_session(decoder, config);
  if (!dec) return dec.error();
  sessions->encoder = std::move(*enc);
  sessions->decoder_joint = std::move(*dec);
  return ParakeetEOUModel(std::move(sessions));
}

Result<EouEncoderOutput> ParakeetEOUModel::run_encoder(const ArrayF& features, int64_t frames,
                                                       const EncoderCache& cache) {
  ArrayI64 length({1}, {frames});
  static const char* const kInputs[] = {"audio_signal", "length", "cache_last_channel",
                                        "cache_last_time", "cache_last_channel_len"};
  static const char* const kOutputs[] = {"outputs", "new_cache_last_channel", "new_cache_last_time",
                                         "new_cache_last_channel_len"};
  std::vector<Ort::Value> out;
  try {
    Ort::Value in[] = {ort::tensor_view(features), ort::tensor_view(length),
                       ort::tensor_view(cache.cache_last_channel),
                       ort::tensor_view(cache.cache_last_time),
                       ort::tensor_view(cache.cache_last_channel_len)};
    out = sessions_->encoder->Run(Ort::RunOptions{nullptr}, kInputs, in, 5, kOutputs, 4);
  } catch (const Ort::Exception& e) {
    return ort::error_of(e);
  }

  EouEncoderOutput r;
  std::string why;
  if (!ort::read_tensor(out[0], r.encoded, why))
    return Error::model(fmt::format("Failed to extract encoder output: {}", why));
  if (!take_leading_dims(r.encoded, 3, why))
    return Error::model(fmt::format("Failed to reshape encoder output: {}", why));
  if (!ort::read_tensor(out[1], r.cache.cache_last_channel, why))
    return Error::model(fmt::format("Failed to extract cache_last_channel: {}", why));
  if (!take_leading_dims(r.cache.cache_last_channel, 4, why))
    return Error::model(fmt::format("Failed to reshape cache_last_channel: {}", why));
  if (!ort::read_tensor(out[2], r.cache.cache_last_time, why))
    return Error::model(fmt::format("Failed to extract cache_last_time: {}", why));
  if (!take_leading_dims(r.cache.cache_last_time, 4, why))
    return Error::model(fmt::format("Failed to reshape cache_last_time: {}", why));
  ArrayI64& len = r.cache.cache_last_channel_len;
  if (!ort::read_tensor(out[3], len, why))
    return Error::model(fmt::format("Failed to extract cache_len: {}", why));
  if (len.rank() < 1 || static_cast<size_t>(std::max<int64_t>(len.dim(0), 0)) != len.data.size())
    return Error::model(fmt::format("Failed to reshape cache_len: expected one dimension, got {}",
                                    shape_text(len.shape)));
  len.shape.resize(1);
  return r;
}

Result<EouDecoderOutput> ParakeetEOUModel::run_decoder(const ArrayF& frame, int32_t last_token,
                                                       const ArrayF& state_h,
                                                       const ArrayF& state_c) {
  Array<int32_t> targets({1, 1}, {last_token});
  Array<int32_t> target_length({1}, {1});
  static const char* const kInputs[] = {"encoder_outputs", "targets", "target_length",
                                        "input_states_1", "input_states_2"};
  static const char* const kOutputs[] = {"outputs", "output_states_1", "output_states_2"};
  std::vector<Ort::Value> out;
  try {
    Ort::Value in[] = {ort::tensor_view(frame), ort::tensor_view(targets),
                       ort::tensor_view(target_length), ort::tensor_view(state_h),
                       ort::tensor_view(state_c)};
    out = sessions_->decoder_joint->Run(Ort::RunOptions{nullptr}, kInputs, in, 5, kOutputs, 3);
  } catch (const Ort::Exception& e) {
    return ort::error_of(e);
  }

  EouDecoderOutput r;
  std::string why;
  if (!ort::read_tensor(out[0], r.scores, why))
    return Error::model(fmt::format("Failed to extract logits: {}", why));
  if (r.scores.rank() < 4)
    return Error::model(fmt::format("Reshape logits failed: expected at least 4 dimensions, got {}",
                                    shape_text(r.scores.shape)));
  if (!reshape_to(r.scores, {1, 1, r.scores.dim(3)}, why))
    return Error::model(fmt::format("Reshape logits failed: {}", why));
  if (!ort::read_tensor(out[1], r.state_h, why))
    return Error::model(fmt::format("Failed to extract state h: {}", why));
  if (!reshape_to(r.state_h, {1, 1, 640}, why))
    return Error::model(fmt::format("Reshape state h failed: {}", why));
  if (!ort::read_tensor(out[2], r.state_c, why))
    return Error::model(fmt::format("Failed to extract state c: {}", why));
  if (!reshape_to(r.state_c, {1, 1, 640}, why))
    return Error::model(fmt::format("Reshape state c failed: {}", why));
  return r;
}

}  // namespace corvane

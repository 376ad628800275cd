/*
 * Runs the encoder and decoder networks of the streaming recogniser and checks the shape of what
 * they return. run_encoder takes features with the cache of the preceding chunk and returns the
 * encoding with a new cache; run_decoder takes one encoded frame, the last token and two states
 * and returns scores with new states. The caller carries caches and states from call to call,
 * since these methods store none of them in the model. Outputs are copied into arrays and checked
 * before use, and the first failure ends the call with an error naming the output.
 */
#include "corvane/model_eou.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvane/ort_support.h"

namespace corvane {

namespace fs = std::filesystem;

// unique_ptr can only delete a complete type, so the destructor and move operations have to be
// defined below this point.
struct ParakeetEOUModel::Sessions : ort::EncoderDecoderJoint {};

namespace {

// Changes the shape only; the values keep their order. On a mismatch the array is untouched and
// `why` receives the reason.
bool reshape_to(ArrayF& a, std::vector<int64_t> shape, std::string& why) {
  if (ArrayF::element_count(shape) != a.data.size()) {
    why = fmt::format("{} values do not fill shape {}", a.data.size(), shape_text(shape));
    return false;
  }
  a.shape = std::move(shape);
  return true;
}

// Gives the array the shape of its first `rank` dimensions, which its values must fill.
bool take_leading_dims(ArrayF& a, size_t rank, std::string& why) {
  if (a.rank() < rank) {
    why = fmt::format("expected at least {} dimensions, got {}", rank, shape_text(a.shape));
    return false;
  }
  // Dropped dimensions must multiply to one: for rank 3, [1, 512, 2, 1] becomes [1, 512, 2], but
  // [1, 512, 2, 3] holds three times too many values and fails.
  return reshape_to(a, {a.shape.begin(), a.shape.begin() + static_cast<ptrdiff_t>(rank)}, why);
}

}  // namespace

// State for the start of a stream: zero-filled caches with a recorded length of 0. The ranks 4, 4
// and 1 are the ones run_encoder enforces on the caches it returns.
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
  // With the error code overload a path that cannot be examined counts as missing instead of
  // throwing. Testing both files first gives one message naming the pair, before any session is
  // loaded.
  if (!fs::exists(encoder, ec) || !fs::exists(decoder, ec)) {
    return Error::config(
        fmt::format("Missing ONNX files in {}. Expected encoder.onnx and decoder_joint.onnx",
                    directory.string()));
  }
  auto nets = ort::create_sessions(encoder, decoder, config);
  if (!nets) return nets.error();
  return ParakeetEOUModel(std::make_unique<Sessions>(Sessions{std::move(*nets)}));
}

Result<EouEncoderOutput> ParakeetEOUModel::run_encoder(const ArrayF& features, int64_t frames,
                                                       const EncoderCache& cache) {
  ArrayI64 length({1}, {frames});
  // Names and tensors are paired by position, so the order here must match `in`, and the order of
  // kOutputs fixes what out[0] to out[3] mean. The counts 5 and 4 passed to Run have to follow any
  // change.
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

  // New caches go into r and the caller's cache is const, so after a failure the caller still
  // holds the state from before this chunk.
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
  // The rank test must come first, as a scalar has no dim(0). A negative dimension is clamped to 0
  // before the unsigned cast. [1, 1] with one value passes and is cut to [1]; [1, 2] with two
  // values fails.
  if (len.rank() < 1 || static_cast<size_t>(std::max<int64_t>(len.dim(0), 0)) != len.data.size())
    return Error::model(fmt::format("Failed to reshape cache_len: expected one dimension, got {}",
                                    shape_text(len.shape)));
  len.shape.resize(1);
  return r;
}

Result<EouDecoderOutput> ParakeetEOUModel::run_decoder(const ArrayF& frame, int32_t last_token,
                                                       const ArrayF& state_h,
                                                       const ArrayF& state_c) {
  // state_h and state_c go in as the first and second state, and come back in the same order as
  // out[1] and out[2].
  auto run = ort::run_decoder_joint(*sessions_->decoder_joint, frame, last_token, state_h, state_c);
  if (!run) return run.error();
  const std::vector<Ort::Value>& out = *run;

  EouDecoderOutput r;
  std::string why;
  if (!ort::read_tensor(out[0], r.scores, why))
    return Error::model(fmt::format("Failed to extract logits: {}", why));
  if (r.scores.rank() < 4)
    return Error::model(fmt::format("Reshape logits failed: expected at least 4 dimensions, got {}",
                                    shape_text(r.scores.shape)));
  // Keeps the fourth dimension as the score count, which works only if the others multiply to one:
  // [1, 1, 1, 1000] becomes [1, 1, 1000], while scores for two steps would be refused.
  if (!reshape_to(r.scores, {1, 1, r.scores.dim(3)}, why))
    return Error::model(fmt::format("Reshape logits failed: {}", why));
  if (!ort::read_tensor(out[1], r.state_h, why))
    return Error::model(fmt::format("Failed to extract state h: {}", why));
  // The reported dimensions are ignored; exactly 640 values are required, giving a fixed shape
  // that can be fed back as the next call's state.
  if (!reshape_to(r.state_h, {1, 1, 640}, why))
    return Error::model(fmt::format("Reshape state h failed: {}", why));
  if (!ort::read_tensor(out[2], r.state_c, why))
    return Error::model(fmt::format("Failed to extract state c: {}", why));
  if (!reshape_to(r.state_c, {1, 1, 640}, why))
    return Error::model(fmt::format("Reshape state c failed: {}", why));
  return r;
}

}  // namespace corvane

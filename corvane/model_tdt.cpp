/*
 * Finds, loads and runs the encoder and decoder-joint networks through ONNX Runtime. The finders
 * pick the files, and load opens both sessions and checks the vocabulary size against the network
 * before it builds a model. run_encoder then turns a recording's features into encoder output, and
 * run_decoder_joint takes one frame with the token and states of the step before. The model keeps
 * no recurrent state: states travel through arguments and results, so the caller must carry them
 * from step to step.
 */
#include "corvane/model_tdt.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "corvane/ort_support.h"

namespace corvane {

namespace fs = std::filesystem;

// Gives the type declared in the header its body here, so the header needs no ONNX Runtime
// include.
struct ParakeetTDTModel::Sessions : ort::EncoderDecoderJoint {};

namespace {

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The durations the model family predicts after its token scores (0 to 4 frames).
constexpr int64_t kTdtDurations = 5;

// A vocabulary cut short loads as well as a whole one, and the scores past its end then count as
// durations: the text becomes "<unk>" after "<unk>". When the network states how many scores it
// gives, they must be the vocabulary's tokens and the durations.
Status check_vocabulary_covers(Ort::Session& decoder_joint, size_t vocab_size) {
  try {
    Ort::AllocatorWithDefaultOptions alloc;
    for (size_t i = 0; i < decoder_joint.GetOutputCount(); ++i) {
      // The name's owner is a temporary that lives to the end of this condition, so the view must
      // not be kept beyond it.
      if (std::string_view(decoder_joint.GetOutputNameAllocated(i, alloc).get()) != "outputs")
        continue;
      auto info = decoder_joint.GetOutputTypeInfo(i);
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) return {};
      const std::vector<int64_t> shape = info.GetTensorTypeAndShapeInfo().GetShape();
      if (shape.empty() || shape.back() <= 0) return {};  // sized only when it runs
      // With 1030 scores in the last dimension, 1030 - 5 leaves 1025 tokens, so vocab.txt must
      // hold exactly 1025.
      const int64_t tokens = shape.back() - kTdtDurations;
      if (static_cast<int64_t>(vocab_size) != tokens)
        return Error::config(fmt::format(
            "vocab.txt holds {} tokens, but the model scores {} tokens", vocab_size, tokens));
    }
  } catch (const Ort::Exception& e) {
    return ort::error_of(e);
  }
  return {};
}

}  // namespace

Result<fs::path> ParakeetTDTModel::find_encoder(const fs::path& directory) {
  // The first name that exists wins, so encoder-model.onnx is taken even when the int8 file lies
  // beside it.
  for (const char* name : {"encoder-model.onnx", "encoder.onnx", "encoder-model.int8.onnx"}) {
    if (file_exists(directory / name)) return directory / name;
  }
  std::error_code ec;
  // A directory that cannot be opened sets ec; the loop is then skipped and the Config error below
  // is returned.
  fs::directory_iterator it(directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!wendro::utf8::valid(name)) continue;
    // Accepts a name such as encoder-fp16.onnx but not encoder.onnx.data. Among several matches
    // the first one listed wins, and that order is unspecified.
    if (name.starts_with("encoder") && name.ends_with(".onnx")) return it->path();
  }
  return Error::config(fmt::format("No encoder model found in {}", directory.string()));
}

// Unlike find_encoder, this does no directory scan: a file under another name is not found.
Result<fs::path> ParakeetTDTModel::find_decoder_joint(const fs::path& directory) {
  for (const char* name : {"decoder_joint-model.onnx", "decoder_joint-model.int8.onnx",
                           "decoder_joint.onnx", "decoder-model.onnx"}) {
    if (file_exists(directory / name)) return directory / name;
  }
  return Error::config(fmt::format("No decoder_joint model found in {}", directory.string()));
}

ParakeetTDTModel::ParakeetTDTModel(std::unique_ptr<Sessions> sessions, size_t vocab_size)
    : sessions_(std::move(sessions)), vocab_size_(vocab_size) {}
// The moves and the destructor are defaulted here, where Sessions is complete, because unique_ptr
// must be able to delete it.
ParakeetTDTModel::ParakeetTDTModel(ParakeetTDTModel&&) noexcept = default;
ParakeetTDTModel& ParakeetTDTModel::operator=(ParakeetTDTModel&&) noexcept = default;
ParakeetTDTModel::~ParakeetTDTModel() = default;

Result<ParakeetTDTModel> ParakeetTDTModel::load(const fs::path& encoder,
                                                const fs::path& decoder_joint, size_t vocab_size,
                                                const ModelConfig& config) {
  auto nets = ort::create_sessions(encoder, decoder_joint, config);
  if (!nets) return nets.error();
  if (auto covered = check_vocabulary_covers(*nets->decoder_joint, vocab_size); !covered)
    return covered.error();
  return ParakeetTDTModel(std::make_unique<Sessions>(Sessions{std::move(*nets)}), vocab_size);
}

Result<ArrayF> ParakeetTDTModel::run_encoder(const ArrayF& features) {
  if (features.rank() != 2)
    return Error::model(
        fmt::format("Failed to reshape encoder input: expected [frames, bands], got {}",
                    shape_text(features.shape)));
  const int64_t frames = features.dim(0), bands = features.dim(1);
  // The network reads band by frame.
  ArrayF signal = ArrayF::zeros({1, bands, frames});
  // Transposes the features: with 100 frames and 128 bands, frame 2 of band 1 moves from index 2 *
  // 128 + 1 = 257 to 1 * 100 + 2 = 102.
  for (int64_t t = 0; t < frames; ++t)
    for (int64_t b = 0; b < bands; ++b) signal.data[b * frames + t] = features.data[t * bands + b];
  ArrayI64 length({1}, {frames});

  static const char* const kInputs[] = {"audio_signal", "length"};
  static const char* const kOutputs[] = {"outputs", "encoded_lengths"};
  std::vector<Ort::Value> out;
  try {
    // The tensors borrow the memory of signal and length, so both must stay alive and unresized
    // until Run returns. Their order must match kInputs.
    Ort::Value in[] = {ort::tensor_view(signal), ort::tensor_view(length)};
    out = sessions_->encoder->Run(Ort::RunOptions{nullptr}, kInputs, in, 2, kOutputs, 2);
  } catch (const Ort::Exception& e) {
    return ort::error_of(e);
  }

  ArrayF encoded;
  ArrayI64 lengths;
  std::string why;
  if (!ort::read_tensor(out[0], encoded, why))
    return Error::model(fmt::format("Failed to extract encoder output: {}", why));
  if (!ort::read_tensor(out[1], lengths, why))
    return Error::model(fmt::format("Failed to extract encoder lengths: {}", why));
  // The value is not needed, but a network that returns none is not the one we expect.
  if (lengths.data.empty())
    return Error::model("Failed to extract encoder lengths: the output holds no value");
  if (encoded.rank() != 3)
    return Error::model(
        fmt::format("Expected 3D encoder output, got shape: {}", shape_text(encoded.shape)));
  return encoded;
}

Result<TdtJointOutput> ParakeetTDTModel::run_decoder_joint(const ArrayF& frame,
                                                           int32_t previous_token,
                                                           const ArrayF& state1,
                                                           const ArrayF& state2) {
  auto run =
      ort::run_decoder_joint(*sessions_->decoder_joint, frame, previous_token, state1, state2);
  if (!run) return run.error();
  const std::vector<Ort::Value>& out = *run;

  TdtJointOutput result;
  std::string why;
  if (!ort::read_tensor(out[0], result.logits, why))
    return Error::model(fmt::format("Failed to extract logits: {}", why));
  ArrayF s;
  // A state that cannot be read stays empty instead of failing the step, unlike the logits.
  // Reusing s after the move works because read_tensor assigns both shape and data anew.
  if (ort::read_tensor(out[1], s, why)) result.state1 = std::move(s);
  if (ort::read_tensor(out[2], s, why)) result.state2 = std::move(s);
  return result;
}

}  // namespace corvane

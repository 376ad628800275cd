/*
 * Turns a stream of audio chunks into text, one chunk per call. transcribe pushes the chunk into
 * the ring, computes log-mel features for the newest frames, runs the encoder with the cache of
 * the previous call and hands the result to decode, which picks the best-scoring token step by
 * step. The ring, encoder cache, decoder states and last token persist between calls, so chunks
 * must arrive in order and separate streams need separate engines.
 */
#include "corvane/parakeet_eou.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "corvane/nemotron.h"
#include "corvane/spectrum.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBands = 128;
constexpr size_t kFftSize = 512;
// A real 512-point transform has 257 distinct bins, 0 to 256, spaced 16000 / 512 = 31.25 Hz apart.
constexpr size_t kBins = kFftSize / 2 + 1;
constexpr size_t kWindow = 400;
constexpr size_t kHop = 160;
constexpr size_t kPad = 256;
constexpr float kPreEmphasis = 0.97f;
constexpr int32_t kDefaultBlank = 1026;
constexpr int32_t kDefaultEou = 1024;

}  // namespace

// NaN and infinite scores are skipped and the first of equal values wins: {NaN, 2, 5, 5} gives 2.
// decode treats index 0 as nothing to emit, so scores without a finite value end the frame.
size_t eou_argmax(const float* values, size_t size) {
  size_t best = 0;
  float best_value = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < size; ++i) {
    if (std::isfinite(values[i]) && values[i] > best_value) {
      best = i;
      best_value = values[i];
    }
  }
  return best;
}

int32_t ParakeetEOU::blank_id_for(size_t vocab_size) {
  // A table of 1027 ids gives 1026, its last id. One of 1000 gives 999, which is below 1000, so
  // the default is used.
  const int32_t last = static_cast<int32_t>(vocab_size) - 1;
  return last < 1000 ? kDefaultBlank : last;
}

ArrayF ParakeetEOU::create_mel_filterbank() {
  // Built in double and stored as float: edge weights of a few hundredths of a hertz keep their
  // digits that way.
  ArrayF fb = ArrayF::zeros({static_cast<int64_t>(kBands), static_cast<int64_t>(kBins)});
  std::vector<double> freq(kBins);
  for (size_t j = 0; j < kBins - 1; ++j) freq[j] = static_cast<double>(j) * 31.25;
  freq[kBins - 1] = 8000.0;
  // 2595 log10(1 + 8000 / 700): the mel value of the top edge, as a constant.
  const double mel_min = 0.0, mel_max = 2840.0232;
  // 128 triangles need 130 edges, evenly spaced in mel: neighbouring bands overlap, each edge
  // between the outer two being the centre of one band.
  std::vector<double> hz(kBands + 2);
  for (size_t i = 0; i < hz.size(); ++i) {
    const double mel = mel_min + (mel_max - mel_min) * static_cast<double>(i) / 129.0;
    hz[i] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
  }
  for (size_t b = 1; b <= kBands; ++b) {
    const double l = hz[b - 1], c = hz[b], u = hz[b + 1];
    // A triangle of height 2 / (u - l) has area 1; one 100 Hz wide peaks at 0.02.
    const double norm = 2.0 / (u - l);
    for (size_t j = 0; j < kBins; ++j) {
      const double f = freq[j];
      double w = 0.0;
      if (l <= f && f <= c)
        w = (f - l) / (c - l);
      else if (c < f && f <= u)
        w = (u - f) / (u - c);
      fb.data[(b - 1) * kBins + j] = static_cast<float>(w * norm);
    }
  }
  return fb;
}

std::vector<float> ParakeetEOU::create_window() { return Nemotron::create_window(); }

ArrayF ParakeetEOU::compute_features(std::span<const float> x, const SparseFilterbank& filterbank,
                                     const std::vector<float>& window, size_t first_frame) {
  const size_t total = (x.size() + 2 * kPad - kWindow) / kHop + 1;
  // Clamped so that a first_frame past the end gives zero frames rather than a wrapped unsigned
  // count.
  const size_t first = std::min(first_frame, total);
  const size_t frames = total - first;
  ArrayF out = ArrayF::zeros({1, static_cast<int64_t>(kBands), static_cast<int64_t>(frames)});
  const LogMelFrames plan{&window, &filterbank, kFftSize, kHop, kPad, kPreEmphasis, true};
  log_mel_frames(x.data(), x.size(), plan, first, frames, out.data.data(), 1, frames);
  return out;
}

// Members are initialised in declaration order, so mel_filterbank_ must stay declared before
// mel_bands_, which is derived from it. The body reads tokenizer_ because the parameter has been
// moved from.
ParakeetEOU::ParakeetEOU(Tokenizer tokenizer, ParakeetEOUModel model)
    : tokenizer_(std::move(tokenizer)),
      model_(std::move(model)),
      encoder_cache_(EncoderCache::initial()),
      state_h_(ArrayF::zeros({1, 1, 640})),
      state_c_(ArrayF::zeros({1, 1, 640})),
      mel_filterbank_(create_mel_filterbank()),
      mel_bands_(SparseFilterbank::from_dense(mel_filterbank_)),
      window_(create_window()),
      ring_(kRingCapacity, 0.0f) {
  blank_id_ = blank_id_for(tokenizer_.vocab_size_with_added());
  eou_id_ = static_cast<int32_t>(tokenizer_.token_to_id("<EOU>").value_or(kDefaultEou));
  last_token_ = blank_id_;
}

Result<ParakeetEOU> ParakeetEOU::from_pretrained(const fs::path& directory,
                                                 std::optional<ModelConfig> options) {
  auto tokenizer = Tokenizer::from_file(directory / "tokenizer.json");
  if (!tokenizer)
    return Error::config(fmt::format("Failed to load tokenizer: {}", tokenizer.error().message()));
  const ModelConfig config = options ? *options : model_config_default_params();
  auto model = ParakeetEOUModel::from_pretrained(directory, config);
  if (!model) return model.error();
  return ParakeetEOU(std::move(*tokenizer), std::move(*model));
}

void ParakeetEOU::reset_states() {
  std::fill(state_h_.data.begin(), state_h_.data.end(), 0.0f);
  std::fill(state_c_.data.begin(), state_c_.data.end(), 0.0f);
  state_h_.shape = {1, 1, 640};
  state_c_.shape = {1, 1, 640};
  last_token_ = blank_id_;
}

void ParakeetEOU::push_samples(std::span<const float> chunk) {
  // Only the newest ring_capacity_ samples of a long chunk can survive.
  if (chunk.size() > ring_capacity_) chunk = chunk.subspan(chunk.size() - ring_capacity_);
  for (float s : chunk) {
    if (ring_size_ < ring_capacity_) {
      ring_[(ring_start_ + ring_size_) % ring_capacity_] = s;
      ++ring_size_;
    } else {
      ring_[ring_start_] = s;
      ring_start_ = (ring_start_ + 1) % ring_capacity_;
    }
  }
}

std::vector<float> ParakeetEOU::ring_in_order() const {
  std::vector<float> out(ring_size_);
  // Two copies undo the wrap: a full ring starting at 100 gives 63900 samples from there to its
  // end, then the 100 at the front.
  const size_t head = std::min(ring_size_, ring_capacity_ - ring_start_);
  std::memcpy(out.data(), &ring_[ring_start_], head * sizeof(float));
  std::memcpy(out.data() + head, ring_.data(), (ring_size_ - head) * sizeof(float));
  return out;
}

Result<std::string> ParakeetEOU::transcribe(std::span<const float> chunk, bool reset_on_eou) {
  push_samples(chunk);
  if (ring_size_ < kMinSamples) return std::string();

  // Only the newest frames reach the encoder; they are computed exactly as within the whole ring.
  const std::vector<float> samples = ring_in_order();
  const size_t total = (samples.size() + 2 * kPad - kWindow) / kHop + 1;
  // 16000 samples make 16112 / 160 + 1 = 101 frames, so first is 76 and frames 76 to 100 are
  // encoded.
  const size_t first = total > kEncoderFrames ? total - kEncoderFrames : 0;
  ArrayF features = compute_features(samples, mel_bands_, window_, first);

  auto encoded = model_.run_encoder(features, features.dim(2), encoder_cache_);
  if (!encoded) return encoded.error();
  // Replaced only after success, so a failed run keeps the earlier cache; the chunk itself is
  // already in the ring.
  encoder_cache_ = std::move(encoded->cache);
  return decode(encoded->encoded, reset_on_eou);
}

Result<std::string> ParakeetEOU::decode(const ArrayF& encoded, bool reset_on_eou) {
  std::string text;
  if (encoded.rank() != 3)
    return Error::model(
        fmt::format("Failed to reshape encoder output: expected 3 dimensions, got {}",
                    shape_text(encoded.shape)));
  const int64_t batch = encoded.dim(0), dims = encoded.dim(1), frames = encoded.dim(2);
  if (frames <= 0 || batch <= 0 || dims <= 0) return text;
  const size_t vocab_size = tokenizer_.vocab_size_with_added();

  ArrayF frame = ArrayF::zeros({batch, dims, 1});
  for (int64_t t = 0; t < frames; ++t) {
    // Gathers frame t from the row-major output, where the frame index varies fastest: with 4
    // frames, row 2 of frame 3 is at 2 * 4 + 3 = 11.
    for (int64_t r = 0; r < batch * dims; ++r) frame.data[r] = encoded.data[r * frames + t];
    for (int rep = 0; rep < kMaxSymbolsPerFrame; ++rep) {
      auto out = model_.run_decoder(frame, last_token_, state_h_, state_c_);
      if (!out) return out.error();
      const size_t best = eou_argmax(out->scores.data.data(), out->scores.data.size());
      // Ends the frame without touching the states or the last token. These advance together, only
      // on an accepted token, so the next frame continues from that token.
      if (best == 0 || best == static_cast<size_t>(blank_id_)) break;
      if (best == static_cast<size_t>(eou_id_)) {
        // Without a reset this ends the frame just as a blank does. With one, the later frames of
        // this encoder output are not decoded.
        if (!reset_on_eou) break;
        reset_states();
        return text + " [EOU]";
      }
      if (best >= vocab_size) break;
      state_h_ = std::move(out->state_h);
      state_c_ = std::move(out->state_c);
      last_token_ = static_cast<int32_t>(best);
      // A piece that cannot be decoded adds nothing; the step goes on.
      if (auto piece = tokenizer_.decode({static_cast<uint32_t>(best)}, true)) text += *piece;
    }
  }
  return text;
}

}  // namespace corvane

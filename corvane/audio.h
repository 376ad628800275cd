// Front end of the offline TDT recogniser: recording -> standardised log-mel features,
// T frames x 128 bands, with a Slaney-scale, area-normalised filterbank.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/array.h"
#include "corvane/config.h"
#include "corvane/error.h"

namespace corvane {

// [T, mel_bands] log-mel features, each band standardised over time. T = mono samples / hop + 1.
// A rate other than config.sample_rate is an Audio error. Very short input (a single frame,
// fewer than hop samples, including none) gives features of silence: all zeros.
Result<ArrayF> extract_features_raw(std::vector<float> samples, uint32_t sample_rate,
                                    uint16_t channels, const PreprocessorConfig& config);

// The same up to the logarithm, before standardisation: ln(mel energy + 2^-24), [T, mel_bands].
Result<ArrayF> log_mel_spectrogram(std::vector<float> samples, uint32_t sample_rate,
                                   uint16_t channels, const PreprocessorConfig& config);

// Per-band standardisation over the frames of a [T, bands] matrix, in place.
void standardize_bands(ArrayF& features);

// [n_mels, fft_size / 2 + 1] Slaney mel filterbank from 0 Hz to half the sample rate.
ArrayF create_mel_filterbank(uint32_t fft_size, uint32_t n_mels, uint32_t sample_rate);

// A filterbank kept as each band's run of non-zero weights, which is all the product needs.
struct SparseFilterbank {
  struct Band {
    size_t first_bin = 0;
    std::vector<float> weights;
  };
  std::vector<Band> bands;
  size_t bins = 0;

  static SparseFilterbank from_dense(const ArrayF& filterbank);
};

// Down-mix of interleaved frames: each frame's sum divided by the channel count (a trailing
// partial frame too). 0 or 1 channel leaves the samples as they are.
std::vector<float> mix_to_mono(std::vector<float> samples, uint16_t channels);

}  // namespace corvane

// Internal: the frame loop both front ends share. Samples -> pre-emphasis -> zero padding ->
// window -> FFT -> power -> mel energies -> ln(E + 2^-24), one frame at a time.
//
// The constants, window and filterbank are the single-precision values the front ends define,
// but the arithmetic is carried in double and only the features are stored as float: in single
// precision the rounding of the pre-emphasis and of the FFT alone moves bands near the log
// floor by about 1e-4, which is what the features are checked against.
#pragma once

#include <cstddef>
#include <vector>

#include "corvane/audio.h"

namespace corvane {

struct LogMelFrames {
  const std::vector<float>* window;    // window.size() samples per frame
  const SparseFilterbank* filterbank;  // its bin count is fft_size / 2 + 1
  size_t fft_size;
  size_t hop;
  size_t pad;  // zeros before and after the signal
  double pre_emphasis;
  bool zero_non_finite;  // non-finite samples and powers count as 0, NaN energies as 0
};

// Frames [first, first + count) of the n samples at x: the value of frame t, band b goes to
// out[(t - first) * frame_stride + b * band_stride]. A frame needs only its own samples (and the
// one before them), so a tail of frames comes out exactly as within the whole.
void log_mel_frames(const float* x, size_t n, const LogMelFrames& p, size_t first, size_t count,
                    float* out, size_t frame_stride, size_t band_stride);

}  // namespace corvane

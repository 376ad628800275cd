/*
 * Works through the requested frames one at a time: samples are pre-emphasised and windowed
 * straight into the FFT's input buffer, transformed, squared into bin powers and summed through
 * the sparse bands into the caller's output. The FFT object and the power buffer serve all frames
 * of a call. Nothing is carried over from the previous frame's samples, so a frame's values do not
 * depend on where the range starts.
 */
#include "corvane/spectrum.h"

#include <cmath>

#include "corvane/fft.h"

namespace corvane {

namespace {
constexpr double kLogFloor = 5.9604644775390625e-8;  // 2^-24
}

void log_mel_frames(const float* x, size_t n, const LogMelFrames& p, size_t first, size_t count,
                    float* out, size_t frame_stride, size_t band_stride) {
  const std::vector<float>& window = *p.window;
  const size_t win = window.size();
  const size_t bins = p.fft_size / 2 + 1;
  const auto& bands = p.filterbank->bands;
  const double a = p.pre_emphasis;
  auto finite = [](float v) -> double { return std::isfinite(v) ? v : 0.0; };
  auto sample = [&](size_t j) -> double { return p.zero_non_finite ? finite(x[j]) : x[j]; };
  // Pre-emphasised sample j of the signal (zero outside it).
  auto emphasised = [&](long long j) -> double {
    if (j < 0 || j >= static_cast<long long>(n)) return 0.0;
    const auto k = static_cast<size_t>(j);
    return k == 0 ? sample(0) : sample(k) - a * sample(k - 1);
  };

  std::vector<double> w(window.begin(), window.end());
  std::vector<double> power(bins);
  RealFft fft(p.fft_size);
  double* in = fft.input();  // positions win .. fft_size stay zero
  for (size_t t = first; t < first + count; ++t) {
    // Signed, because padded frames begin before the signal: with hop 160 and pad 256, frame 0
    // starts at -256 and frame 2 at 64.
    const long long start = static_cast<long long>(t * p.hop) - static_cast<long long>(p.pad);
    // A start of 0 takes the slower branch, since prev would point before x there.
    if (start >= 1 && start + static_cast<long long>(win) <= static_cast<long long>(n)) {
      // Inside the signal: every sample and its predecessor exist.
      const float* cur = x + start;
      const float* prev = cur - 1;
      if (p.zero_non_finite) {
        for (size_t i = 0; i < win; ++i) in[i] = (finite(cur[i]) - a * finite(prev[i])) * w[i];
      } else {
        for (size_t i = 0; i < win; ++i)
          in[i] = (static_cast<double>(cur[i]) - a * static_cast<double>(prev[i])) * w[i];
      }
    } else {
      for (size_t i = 0; i < win; ++i) in[i] = emphasised(start + static_cast<long long>(i)) * w[i];
    }
    fft.run();
    const double* spec = fft.output();
    for (size_t k = 0; k < bins; ++k) {
      const double pw = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
      power[k] = (p.zero_non_finite && !std::isfinite(pw)) ? 0.0 : pw;
    }
    float* row = out + (t - first) * frame_stride;
    for (size_t b = 0; b < bands.size(); ++b) {
      const auto& band = bands[b];
      const double* pk = &power[band.first_bin];
      double e = 0;
      for (size_t k = 0; k < band.weights.size(); ++k)
        e += static_cast<double>(band.weights[k]) * pk[k];
      if (p.zero_non_finite) e = std::fmax(e, 0.0);  // a NaN gives way to 0
      // The floor keeps the logarithm finite for an empty band: e = 0 gives about -16.64.
      row[b * band_stride] = static_cast<float>(std::log(e + kLogFloor));
    }
  }
}

}  // namespace corvane

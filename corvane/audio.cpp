/*
 * Turns interleaved samples into a row-major matrix of log-mel features, one row per frame.
 * extract_features_raw calls log_mel_spectrogram, which checks the rate and settings, mixes to
 * mono, builds the window and the sparse filterbank and hands them to log_mel_frames.
 * standardize_bands then rewrites that result in place. The window and filterbank are rebuilt on
 * every call, so nothing is carried over from one recording to the next.
 */
#include "corvane/audio.h"

#include <fmt/format.h>

#include <cmath>

#include "corvane/spectrum.h"

namespace corvane {

namespace {

constexpr float kStdEpsilon = 1e-5f;
constexpr float kTwoPi = 6.2831855f;

// Linear below 1000 Hz and logarithmic from there on, the two branches meeting at 15 mel. Above
// the joint a factor of 6.4 in frequency adds 27 mel, so 500 Hz gives 7.5 and 6400 Hz gives 42.
double hz_to_mel(double f) {
  constexpr double f_sp = 200.0 / 3.0;
  const double min_log_mel = 1000.0 / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return f < 1000.0 ? f / f_sp : min_log_mel + std::log(f / 1000.0) / logstep;
}

// Inverse of hz_to_mel. The constants have to stay equal in both functions, or the band edges
// shift.
double mel_to_hz(double m) {
  constexpr double f_sp = 200.0 / 3.0;
  const double min_log_mel = 1000.0 / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return m < min_log_mel ? m * f_sp : 1000.0 * std::exp((m - min_log_mel) * logstep);
}

}  // namespace

std::vector<float> mix_to_mono(std::vector<float> samples, uint16_t channels) {
  if (channels < 2) return samples;
  const size_t ch = channels;
  const float div = static_cast<float>(channels);
  // Rounds up so that a trailing partial frame gets a slot: 5 stereo samples give (5 + 1) / 2 = 3
  // values, the last being half of its single sample.
  std::vector<float> mono((samples.size() + ch - 1) / ch);
  for (size_t f = 0; f < mono.size(); ++f) {
    float sum = 0;
    for (size_t c = 0; c < ch && f * ch + c < samples.size(); ++c) sum += samples[f * ch + c];
    mono[f] = sum / div;
  }
  return mono;
}

ArrayF create_mel_filterbank(uint32_t fft_size, uint32_t n_mels, uint32_t sample_rate) {
  const size_t bins = fft_size / 2 + 1;
  ArrayF fb = ArrayF::zeros({static_cast<int64_t>(n_mels), static_cast<int64_t>(bins)});
  const double sr = sample_rate;
  const double mel_min = 0.0;
  const double mel_max = hz_to_mel(sr / 2.0);
  // n_mels triangles need n_mels + 2 edges, evenly spaced in mel: triangle m rises from h[m],
  // peaks at h[m + 1] and falls to h[m + 2], so it overlaps its neighbours.
  std::vector<double> h(n_mels + 2);
  for (size_t i = 0; i < h.size(); ++i)
    h[i] = mel_to_hz(mel_min + (mel_max - mel_min) * static_cast<double>(i) / (n_mels + 1.0));
  for (size_t m = 0; m < n_mels; ++m) {
    const double d_lo = h[m + 1] - h[m];
    const double d_hi = h[m + 2] - h[m + 1];
    // A peak of 2 / width gives the triangle unit area in Hz, so wide high bands do not outweigh
    // narrow low ones.
    const float norm = static_cast<float>(2.0 / (h[m + 2] - h[m]));
    for (size_t k = 0; k < bins; ++k) {
      const double f = sr * static_cast<double>(k) / fft_size;
      const double w = std::max(0.0, std::min((f - h[m]) / d_lo, (h[m + 2] - f) / d_hi));
      fb.data[m * bins + k] = static_cast<float>(w) * norm;
    }
  }
  return fb;
}

SparseFilterbank SparseFilterbank::from_dense(const ArrayF& filterbank) {
  SparseFilterbank s;
  const size_t rows = static_cast<size_t>(filterbank.dim(0));
  s.bins = static_cast<size_t>(filterbank.dim(1));
  s.bands.resize(rows);
  for (size_t m = 0; m < rows; ++m) {
    const float* row = &filterbank.data[m * s.bins];
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t k = 0; k < s.bins; ++k) {
      if (row[k] != 0.0f) {
        if (!any) first = k;
        last = k;
        any = true;
      }
    }
    // weights[i] belongs to bin first_bin + i, so a zero inside the run has to be kept. An
    // all-zero row stays at first_bin 0 with no weights.
    if (any) {
      s.bands[m].first_bin = first;
      s.bands[m].weights.assign(row + first, row + last + 1);
    }
  }
  return s;
}

Result<ArrayF> log_mel_spectrogram(std::vector<float> samples, uint32_t sample_rate,
                                   uint16_t channels, const PreprocessorConfig& config) {
  if (sample_rate != config.sample_rate) {
    return Error::audio(fmt::format(
        "Audio sample rate {} doesn't match expected {}. Please resample your audio first.",
        sample_rate, config.sample_rate));
  }
  const size_t fft_size = config.fft_size, hop = config.hop_size, win = config.window_size;
  const size_t n_mels = config.mel_bands;
  // Guards the arithmetic below: hop divides the frame count and win - 1 divides in the window
  // formula.
  if (fft_size < 2 || hop == 0 || win < 2 || win > fft_size || n_mels == 0)
    return Error::audio("Invalid front-end settings");

  const std::vector<float> mono = mix_to_mono(std::move(samples), channels);

  std::vector<float> window(win);
  for (size_t i = 0; i < win; ++i)
    window[i] =
        0.5f - 0.5f * std::cos((static_cast<float>(i) * kTwoPi) / static_cast<float>(win - 1));
  const SparseFilterbank fb = SparseFilterbank::from_dense(
      create_mel_filterbank(config.fft_size, config.mel_bands, config.sample_rate));

  // Centre padding with fft_size / 2 zeros on each side: N / hop + 1 frames.
  const size_t pad = fft_size / 2;
  // With an even fft_size the padding cancels the FFT length: 16000 samples at hop 160 give 101
  // frames, and an empty recording still gives one.
  const size_t frames = (mono.size() + 2 * pad - fft_size) / hop + 1;
  ArrayF out = ArrayF::zeros({static_cast<int64_t>(frames), static_cast<int64_t>(n_mels)});
  // The plan points at window and fb, so both have to stay alive and unchanged while
  // log_mel_frames runs.
  const LogMelFrames plan{&window, &fb, fft_size, hop, pad, config.pre_emphasis, false};
  log_mel_frames(mono.data(), mono.size(), plan, 0, frames, out.data.data(), n_mels, 1);
  return out;
}

void standardize_bands(ArrayF& features) {
  const size_t frames = static_cast<size_t>(features.dim(0));
  const size_t bands = static_cast<size_t>(features.dim(1));
  if (frames == 0) return;
  // Running sums per band, frame by frame.
  std::vector<double> mean(bands, 0.0), dev(bands, 0.0);
  for (size_t t = 0; t < frames; ++t)
    for (size_t b = 0; b < bands; ++b) mean[b] += features.data[t * bands + b];
  const double count = static_cast<double>(frames);
  for (double& m : mean) m /= count;
  for (size_t t = 0; t < frames; ++t)
    for (size_t b = 0; b < bands; ++b) {
      const double d = features.data[t * bands + b] - mean[b];
      dev[b] += d * d;
    }
  // dev holds sums of squared deviations before this loop and divisors after it. Values 1 and 3
  // have mean 2 and deviation sqrt(2 / 1), so they end near -0.71 and 0.71.
  for (size_t b = 0; b < bands; ++b) {
    // A single frame has no spread to measure; it standardises to zeros, not 0/0.
    const double sd = frames > 1 ? std::sqrt(dev[b] / (count - 1.0)) : 0.0;
    // The epsilon keeps a band that is constant over time from dividing by zero.
    dev[b] = sd + static_cast<double>(kStdEpsilon);
  }
  for (size_t t = 0; t < frames; ++t)
    for (size_t b = 0; b < bands; ++b) {
      float& v = features.data[t * bands + b];
      v = static_cast<float>((v - mean[b]) / dev[b]);
    }
}

Result<ArrayF> extract_features_raw(std::vector<float> samples, uint32_t sample_rate,
                                    uint16_t channels, const PreprocessorConfig& config) {
  auto mel = log_mel_spectrogram(std::move(samples), sample_rate, channels, config);
  if (!mel) return mel;
  standardize_bands(*mel);
  return mel;
}

}  // namespace corvane

// Fixed feature settings of the offline TDT recogniser. They are constants of the model family,
// never read from a file.
#pragma once

#include <cstdint>

namespace corvane {

struct PreprocessorConfig {
  uint32_t mel_bands;
  uint32_t hop_size;  // samples between frames; also the unit of token times
  uint32_t fft_size;
  uint32_t sample_rate;  // the only rate the front end accepts
  uint32_t window_size;
  float pre_emphasis;
};

inline PreprocessorConfig preprocessor_default_params() {
  return PreprocessorConfig{128, 160, 512, 16000, 400, 0.97f};
}

}  // namespace corvane

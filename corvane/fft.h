// Internal: a forward real-input FFT of a fixed size over its own buffers (FFTW, double
// precision, unnormalised). One object per front-end call; not shared between threads.
#pragma once

#include <cstddef>

namespace corvane {

class RealFft {
 public:
  explicit RealFft(size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const { return size_; }
  // `size()` real inputs, zeros at first; the transform leaves them untouched.
  double* input() { return in_; }
  // Interleaved re, im of bins 0 .. size()/2.
  const double* output() const { return out_; }
  void run();

 private:
  size_t size_;
  double* in_;
  double* out_;
  void* plan_;
};

}  // namespace corvane

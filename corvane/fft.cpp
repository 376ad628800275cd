/*
 * Binds one FFTW plan to the two buffers it allocates, so a caller can fill input(), call run()
 * and read output() repeatedly; run() takes no lock.
 */
#include "corvane/fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace corvane {

namespace {
// guards FFTW's planner, which is not thread-safe (executing a plan is)
std::mutex planner_mutex;
}  // namespace

RealFft::RealFft(size_t size) : size_(size) {
  std::lock_guard lock(planner_mutex);
  in_ = fftw_alloc_real(size);
  out_ = reinterpret_cast<double*>(fftw_alloc_complex(size / 2 + 1));
  std::memset(in_, 0, size * sizeof(double));
  // FFTW_ESTIMATE plans without overwriting the arrays, so the zeros set above survive.
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size), in_, reinterpret_cast<fftw_complex*>(out_),
                               FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
}

RealFft::~RealFft() {
  std::lock_guard lock(planner_mutex);
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(in_);
  fftw_free(out_);
}

void RealFft::run() { fftw_execute(static_cast<fftw_plan>(plan_)); }

}  // namespace corvane

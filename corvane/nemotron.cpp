/*
 * Computes the window that ParakeetEOU::create_window returns: 0 at index 0, almost 1 at 199 and
 * 200, then falling again.
 */
#include "corvane/nemotron.h"

#include <cmath>

namespace corvane {

std::vector<float> Nemotron::create_window() {
  constexpr int kLength = 400;
  constexpr float kTwoPi = 6.2831855f;
  std::vector<float> w(kLength);
  for (int i = 0; i < kLength; ++i)
    w[i] =
        0.5f - 0.5f * std::cos((static_cast<float>(i) * kTwoPi) / static_cast<float>(kLength - 1));
  return w;
}

}  // namespace corvane

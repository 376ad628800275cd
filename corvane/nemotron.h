// The analysis window of the streaming recogniser's front end.
#pragma once

#include <vector>

namespace corvane {

struct Nemotron {
  // 400-point symmetric Hann window, in single precision: 0.5 - 0.5 cos(i * 2pi / 399).
  static std::vector<float> create_window();
};

}  // namespace corvane

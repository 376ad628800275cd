// A dense row-major array with its shape: what the engine hands to and takes from the networks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

template <typename T>
struct Array {
  std::vector<int64_t> shape;
  std::vector<T> data;

  Array() = default;
  Array(std::vector<int64_t> s, std::vector<T> d) : shape(std::move(s)), data(std::move(d)) {}
  static Array zeros(std::vector<int64_t> s) {
    Array a;
    a.shape = std::move(s);
    a.data.assign(element_count(a.shape), T{});
    return a;
  }

  size_t rank() const { return shape.size(); }
  int64_t dim(size_t i) const { return shape[i]; }

  // Product of the dimensions; 0 when any is 0 or negative.
  static size_t element_count(const std::vector<int64_t>& s) {
    size_t n = 1;
    for (int64_t d : s) {
      if (d <= 0) return 0;
      n *= static_cast<size_t>(d);
    }
    return n;
  }
};

using ArrayF = Array<float>;
using ArrayI64 = Array<int64_t>;

// "[1, 128, 7]": how shapes appear in error messages.
inline std::string shape_text(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

}  // namespace corvane
